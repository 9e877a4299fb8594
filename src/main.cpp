// Process entry and the driver: read the request, resolve and confine the
// scope, compile the pattern, run the search, write exactly one reply line.
// The order of the steps is the order in which refusals are reported.
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fatal.h"
#include "base/utf8.h"
#include "glob/glob.h"
#include "grep/grep.h"
#include "platform/platform.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "workspace/budgets.h"
#include "workspace/scope.h"
#include "workspace/walk.h"

namespace sidecar {
namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_REFUSED = 2;

// Texts the host sees, in one place.
constexpr std::string_view CODE_STDIN = "stdin";
constexpr std::string_view CODE_BAD_REQUEST = "bad_request";
constexpr std::string_view CODE_BAD_ROOT = "bad_root";
constexpr std::string_view CODE_BAD_PATH = "bad_path";
constexpr std::string_view CODE_SANDBOX_ESCAPE = "sandbox_escape";
constexpr std::string_view CODE_UNSUPPORTED_OP = "unsupported_op";
constexpr std::string_view CODE_BAD_PATTERN = "bad_pattern";
constexpr std::string_view UNKNOWN_OP = "?";
constexpr std::string_view INVALID_UTF8 = "stream did not contain valid UTF-8";
constexpr std::string_view MESSAGE_ESCAPE = "path escapes root";

// Writes the reply line; on failure reports on standard error, since the
// reply is lost, and the caller ends the process with the abnormal status.
[[nodiscard]] bool write_reply(const protocol::Response& response) {
  std::optional<platform::OsError> failed;
  const protocol::ReplySink to_stdout = [&failed](std::string_view piece) {
    failed = platform::write_standard_output(piece);
    return !failed;
  };
  if (protocol::write_response(response, "\n", to_stdout)) return true;
  platform::write_error_line("failed printing to stdout: " + (failed ? failed->describe() : std::string()));
  return false;
}

// Resolution's refusal as the reply says it: the request's own text of the
// root or path, and the platform's error text.
protocol::ErrorReply scope_error_reply(const workspace::ScopeError& error, const protocol::Request& request) {
  switch (error.step) {
    case workspace::ScopeError::Step::Root:
      return {std::string(CODE_BAD_ROOT), "canonicalize " + request.root + ": " + error.cause};
    case workspace::ScopeError::Step::Path:
      return {std::string(CODE_BAD_PATH), "canonicalize " + request.path + ": " + error.cause};
    case workspace::ScopeError::Step::Escape:
      break;
  }
  return {std::string(CODE_SANDBOX_ESCAPE), std::string(MESSAGE_ESCAPE)};
}

protocol::Uint128 elapsed_ms_since(workspace::Clock::time_point start) {
  auto since = workspace::Clock::now() - start;
  if (since.count() < 0) return 0;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<protocol::Uint128>(seconds.count()) * 1000 +
         static_cast<protocol::Uint128>(nanos.count() / 1000000);
}

void fill_summary(protocol::Response& response, const workspace::WalkSummary& summary) {
  response.visited = summary.counters.visited;
  response.files_skipped_size = summary.counters.files_skipped_size;
  response.files_skipped_binary = summary.counters.files_skipped_binary;
  response.dirs_pruned = summary.counters.dirs_pruned;
  if (summary.truncated) response.truncated_reason = std::string(workspace::reason_text(*summary.truncated));
}

protocol::Response refuse(std::string op, std::string_view code, std::string message) {
  return protocol::error_response(std::move(op), {std::string(code), std::move(message)});
}

protocol::Response serve() {
  // Read to the end of the stream; decoding starts only after that, so a
  // host that keeps the stream open gets no reply.
  std::string text;
  if (std::optional<platform::OsError> failed = platform::read_standard_input(text)) {
    return refuse(std::string(UNKNOWN_OP), CODE_STDIN, "read stdin: " + failed->describe());
  }
  if (!base::is_valid_utf8(text)) {
    return refuse(std::string(UNKNOWN_OP), CODE_STDIN, "read stdin: " + std::string(INVALID_UTF8));
  }

  base::Result<protocol::Request, std::string> decoded = protocol::decode_request(text);
  if (!decoded.ok()) {
    return refuse(std::string(UNKNOWN_OP), CODE_BAD_REQUEST, "parse request: " + decoded.error());
  }
  const protocol::Request& request = decoded.value();
  std::string op = request.op;

  base::Result<workspace::SearchScope, workspace::ScopeError> scope = workspace::resolve_scope(request);
  if (!scope.ok()) return protocol::error_response(op, scope_error_reply(scope.error(), request));

  const workspace::ExcludedDirSet excluded(request.exclude_dirs);
  const workspace::Clock::time_point start = workspace::Clock::now();

  protocol::Response response;
  response.ok = true;
  const workspace::WalkBudgets budgets{request.max_visited, request.walltime_ms, request.max_results, start};
  if (op == "grep") {
    base::Result<grep::LineMatcher, std::string> matcher = grep::compile_line_matcher(request.pattern);
    if (!matcher.ok()) return refuse(op, CODE_BAD_PATTERN, "invalid regex: " + matcher.error());
    grep::GrepOutcome outcome =
        grep::run_grep(scope.value(), matcher.value(), budgets, request.max_file_bytes, excluded);
    matcher = base::fail(std::string());  // the matcher is released before the clock is read
    response.matches = std::move(outcome.matches);
    response.storage = std::move(outcome.storage);
    fill_summary(response, outcome.summary);
  } else if (op == "glob") {
    base::Result<glob::CompiledGlob, std::string> compiled = glob::compile_glob(request.pattern);
    if (!compiled.ok()) return refuse(op, CODE_BAD_PATTERN, "invalid glob: " + compiled.error());
    glob::GlobOutcome outcome = glob::run_glob(scope.value(), compiled.value(), budgets, excluded);
    compiled = base::fail(std::string());
    response.paths = std::move(outcome.paths);
    response.paths_prefix = std::move(outcome.path_prefix);
    response.storage = std::move(outcome.storage);
    fill_summary(response, outcome.summary);
  } else {
    return refuse(op, CODE_UNSUPPORTED_OP, "unsupported op: " + op);
  }
  response.elapsed_ms = elapsed_ms_since(start);
  response.op = std::move(op);
  return response;
}

}  // namespace
}  // namespace sidecar

int main() {
  // A closed standard output becomes an error we report, not a signal.
  sidecar::platform::setup_process();
  try {
    sidecar::protocol::Response response = sidecar::serve();
    if (!sidecar::write_reply(response)) sidecar::platform::exit_now(sidecar::base::EXIT_ABNORMAL);
    // The reply is out and nothing else is written: leave without handing a
    // million strings back to the allocator one by one.
    sidecar::platform::exit_now(response.ok ? sidecar::EXIT_OK : sidecar::EXIT_REFUSED);
  } catch (const std::bad_alloc&) {
    sidecar::base::fail_invariant("out of memory");
  } catch (const std::system_error& error) {
    sidecar::base::fail_invariant(std::string("system error: ") + error.what());
  } catch (const std::exception& error) {
    sidecar::base::fail_invariant(std::string("internal error: ") + error.what());
  }
}
