// Process entry and the driver.
int main() { return 0; }
