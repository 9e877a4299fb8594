// The floor on Windows: the least work a whole-tree walk must do there.
// Four threads list every directory with the default pruning, reparse
// points not followed, in no order; no file is opened. Two ways to list:
//   floor_windows DIR         FindFirstFileExW on each directory's whole
//                             path (basic information, large fetches), as
//                             a plain Win32 walker does
//   floor_windows --nt DIR    NtQueryDirectoryFile on a handle opened
//                             relative to its parent's, as our walk lists
//   floor_windows --read DIR  as --nt, and every file of at most 4 MiB
//                             opened relative to its directory and read
//                             whole into a per-thread buffer (nothing
//                             searched): the floor of a search that reads
// Prints "entries N directories D" (and "files F bytes B" with --read) so
// runs can be checked against each other. Written apart from the walker under test, as plainly as possible.
#include <windows.h>
#include <winternl.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

namespace {

constexpr int THREADS = 4;
constexpr ULONG LISTING_BYTES = 64 * 1024;
constexpr std::array<std::wstring_view, 19> EXCLUDED = {
    L".git",        L".hg",           L".svn",        L"node_modules", L".venv",        L"venv", L"env",
    L"__pycache__", L".pytest_cache", L".mypy_cache", L".ruff_cache",  L"target",       L"dist", L"build",
    L".cache",      L"history",       L"tmp",         L"daemons",      L".notification"};

bool excluded(std::wstring_view name) {
  for (std::wstring_view e : EXCLUDED)
    if (e == name) return true;
  return false;
}

bool dot_or_dot_dot(std::wstring_view name) { return name == L"." || name == L".."; }

// A directory to list: its whole path, or its parent's handle and its name.
struct Work {
  std::wstring path;
  std::shared_ptr<void> parent;  // a HANDLE, closed with its last holder
  std::wstring name;
};

std::shared_ptr<void> shared_handle(HANDLE handle) {
  return std::shared_ptr<void>(handle, [](HANDLE h) { CloseHandle(h); });
}

constexpr ULONGLONG LARGEST_READ = 4 << 20;

class Floor {
 public:
  Floor(bool nt, bool read) : nt_(nt || read), read_(read) {}

  void run(std::wstring top) {
    if (nt_) {
      HANDLE dir = CreateFileW(top.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (dir == INVALID_HANDLE_VALUE) return;
      queue_.push_back(Work{{}, shared_handle(dir), {}});
    } else {
      queue_.push_back(Work{std::move(top), nullptr, {}});
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) threads.emplace_back([this] { worker(); });
    for (std::thread& thread : threads) thread.join();
  }
  unsigned long long entries() const { return entries_; }
  unsigned long long directories() const { return directories_; }
  unsigned long long files() const { return files_; }
  unsigned long long bytes() const { return bytes_; }

 private:
  void worker() {
    std::vector<Work> found;
    auto buffer = std::make_unique<std::byte[]>(LISTING_BYTES);
    std::vector<char> contents(LARGEST_READ + 1);
    for (;;) {
      Work work;
      {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return !queue_.empty() || busy_ == 0; });
        if (queue_.empty()) return;
        work = std::move(queue_.back());
        queue_.pop_back();
        ++busy_;
      }
      found.clear();
      if (nt_) {
        list_nt(work, buffer.get(), found, contents);
      } else {
        list_find(work, found);
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        for (Work& w : found) queue_.push_back(std::move(w));
        --busy_;
      }
      ready_.notify_all();
    }
  }

  // One listed entry: counted, and a directory queued by its whole path.
  void note(std::wstring_view name, DWORD attributes, std::vector<Work>& found, const Work& work) {
    entries_.fetch_add(1, std::memory_order_relaxed);
    const bool directory =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!directory || excluded(name)) return;
    directories_.fetch_add(1, std::memory_order_relaxed);
    found.push_back(Work{work.path + L"\\" + std::wstring(name), nullptr, {}});
  }

  void list_find(const Work& work, std::vector<Work>& found) {
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW((work.path + L"\\*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (!dot_or_dot_dot(data.cFileName)) note(data.cFileName, data.dwFileAttributes, found, work);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }

  // Opens `name` below `dir` for reading and reads it whole.
  void read_file(HANDLE dir, std::wstring_view name, std::vector<char>& contents) {
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<PWSTR>(name.data());
    object_name.Length = object_name.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, 0, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE file = nullptr;
    if (NtCreateFile(&file, FILE_READ_DATA | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                     nullptr, 0) < 0) {
      return;
    }
    files_.fetch_add(1, std::memory_order_relaxed);
    DWORD got = 0;
    std::size_t length = 0;
    while (length < contents.size() &&
           ReadFile(file, contents.data() + length, static_cast<DWORD>(contents.size() - length), &got,
                    nullptr) &&
           got > 0) {
      length += got;
    }
    bytes_.fetch_add(length, std::memory_order_relaxed);
    CloseHandle(file);
  }

  void list_nt(const Work& work, std::byte* buffer, std::vector<Work>& found, std::vector<char>& contents) {
    HANDLE dir = static_cast<HANDLE>(work.parent.get());
    std::shared_ptr<void> opened;
    if (!work.name.empty()) {
      UNICODE_STRING name;
      name.Buffer = const_cast<PWSTR>(work.name.data());
      name.Length = name.MaximumLength = static_cast<USHORT>(work.name.size() * sizeof(wchar_t));
      OBJECT_ATTRIBUTES attributes;
      InitializeObjectAttributes(&attributes, &name, 0, dir, nullptr);
      IO_STATUS_BLOCK io{};
      HANDLE child = nullptr;
      if (NtCreateFile(&child, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, &attributes, &io, nullptr,
                       0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                       FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                       0) < 0) {
        return;
      }
      opened = shared_handle(child);
      dir = child;
    }
    for (bool restart = true;; restart = false) {
      IO_STATUS_BLOCK io{};
      if (NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, buffer, LISTING_BYTES,
                               FileDirectoryInformation, FALSE, nullptr, restart) < 0) {
        return;
      }
      for (std::size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer + at);
        const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (!dot_or_dot_dot(name)) {
          const bool directory = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                 !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
          entries_.fetch_add(1, std::memory_order_relaxed);
          // Children are opened relative to this directory, which their
          // work holds open.
          if (directory && !excluded(name)) {
            directories_.fetch_add(1, std::memory_order_relaxed);
            found.push_back(Work{{}, opened ? opened : work.parent, std::wstring(name)});
          } else if (read_ &&
                     !(entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                     static_cast<ULONGLONG>(entry->EndOfFile.QuadPart) <= LARGEST_READ) {
            read_file(dir, name, contents);
          }
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
  }

  const bool nt_;
  const bool read_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<Work> queue_;
  int busy_ = 0;
  std::atomic<unsigned long long> entries_{0};
  std::atomic<unsigned long long> directories_{0};
  std::atomic<unsigned long long> files_{0};
  std::atomic<unsigned long long> bytes_{0};
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view mode = argc == 3 ? std::wstring_view(argv[1]) : L"";
  const bool nt = mode == L"--nt";
  const bool read = mode == L"--read";
  if (argc != (nt || read ? 3 : 2)) {
    std::fprintf(stderr, "usage: floor_windows [--nt | --read] DIR\n");
    return 2;
  }
  std::wstring top = argv[argc - 1];
  // A verbatim path, so that no Win32 path rule changes a name on the way.
  if (!top.starts_with(L"\\\\?\\")) {
    wchar_t full[32768];
    const DWORD length = GetFullPathNameW(top.c_str(), 32768, full, nullptr);
    if (length == 0 || length >= 32768) return 1;
    top = L"\\\\?\\" + std::wstring(full, length);
  }
  while (top.size() > 7 && top.back() == L'\\') top.pop_back();
  Floor floor(nt, read);
  floor.run(top);
  std::printf("entries %llu directories %llu", floor.entries(), floor.directories());
  if (read) std::printf(" files %llu bytes %llu", floor.files(), floor.bytes());
  std::printf("\n");
  return 0;
}
