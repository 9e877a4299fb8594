// The Windows backend's decisions, tested on their inputs where no file
// system under Wine can show them (reparse tags, \\?\UNC\ shares, NT names
// of volumes, Windows' own error texts), and live where Wine can: final
// path names past 264 units, names in another case, a fifo of the Linux
// side, a file whose attributes may not be read.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/layer_support.h"
#include "platform/platform.h"
#include "platform/windows/windows_paths.h"
#include "support/fixture_tree.h"
#include "support/native_path.h"
#include "support/system.h"

namespace sidecar::platform {
namespace {

using sidecar::testing::FixtureTree;
using sidecar::testing::native;
using sidecar::testing::under_wine;
using sidecar::testing::utf8_of;
using windows::PathPrefix;

constexpr std::size_t NO = NativeView::npos;

TEST(KindOfAttributes, EveryReparsePointIsALinkAndEveryOtherNonDirectoryAFile) {
  constexpr std::uint32_t SYMLINK = 0xA000000C, MOUNT_POINT = 0xA0000003, DEDUP = 0x80000013,
                          CLOUD = 0x9000601A, APP_EXEC_LINK = 0x8000001B;
  struct Case {
    std::uint32_t attributes, tag;
    EntryKind want;
  };
  constexpr Case CASES[] = {
      {FILE_ATTRIBUTE_NORMAL, 0, EntryKind::File},
      {FILE_ATTRIBUTE_ARCHIVE, 0, EntryKind::File},
      {0, 0, EntryKind::File},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0, EntryKind::File},
      {FILE_ATTRIBUTE_DEVICE, 0, EntryKind::File},  // never read: its handle is no disk file
      {FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_SPARSE_FILE, 0, EntryKind::File},
      {FILE_ATTRIBUTE_DIRECTORY, 0, EntryKind::Directory},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, 0, EntryKind::Directory},
      // Symbolic links to directories and files, junctions, and every other
      // tag: links, never followed.
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, SYMLINK, EntryKind::Link},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, SYMLINK, EntryKind::Link},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, MOUNT_POINT, EntryKind::Link},
      {FILE_ATTRIBUTE_REPARSE_POINT, DEDUP, EntryKind::Link},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE, CLOUD, EntryKind::Link},
      {FILE_ATTRIBUTE_REPARSE_POINT, APP_EXEC_LINK, EntryKind::Link},
      {FILE_ATTRIBUTE_REPARSE_POINT, 0, EntryKind::Link},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::to_string(c.attributes) + " tag " + std::to_string(c.tag));
    EXPECT_EQ(windows::kind_of_attributes(c.attributes, c.tag), c.want);
  }
}

std::string prefix_text(const PathPrefix& prefix) {
  static constexpr const char* KINDS[] = {"none",   "verbatim", "verbatim UNC", "verbatim disk",
                                          "device", "UNC",      "disk"};
  std::string text = KINDS[static_cast<int>(prefix.kind)];
  if (prefix.drive != 0) text += std::string(" ") + static_cast<char>(prefix.drive);
  if (!prefix.first.empty() || !prefix.second.empty()) text += " " + utf8_of(prefix.first);
  if (!prefix.second.empty()) text += "|" + utf8_of(prefix.second);
  return text + " " + std::to_string(prefix.length);
}

TEST(ParsePrefix, TellsTheKindAndItsDriveOrShare) {
  struct Case {
    const wchar_t* path;
    const char* want;  // kind, drive or names, units taken
  };
  constexpr Case CASES[] = {
      {L"\\\\?\\C:\\work\\repo", "verbatim disk C 6"},
      {L"\\\\?\\c:\\x", "verbatim disk C 6"},  // a drive letter in either case
      {L"\\\\?\\C:", "verbatim disk C 6"},
      {L"\\\\?\\C:x", "verbatim C:x 7"},  // no drive without its separator
      {L"\\\\?\\UNC\\server\\share\\repo", "verbatim UNC server|share 20"},
      {L"\\\\?\\UNC\\server\\share", "verbatim UNC server|share 20"},
      {L"\\\\?\\UNC\\server", "verbatim UNC server 14"},
      {L"\\\\?\\UNC\\srv/x\\share", "verbatim UNC srv/x|share 19"},  // only '\' separates there
      {L"\\\\?\\Volume{26a21bda}\\x", "verbatim Volume{26a21bda} 20"},
      {L"\\\\.\\COM1", "device COM1 8"},
      {L"//./pipe/x", "device pipe 8"},
      {L"\\\\server\\share\\x", "UNC server|share 14"},
      {L"//server/share/x", "UNC server|share 14"},
      {L"\\\\server", "none 0"},
      {L"//?/C:/x", "UNC ?|C: 6"},  // not verbatim with slashes, as the system reads it
      {L"C:\\x", "disk C 2"},
      {L"c:x", "disk C 2"},
      {L"\\x", "none 0"},
      {L"x\\y", "none 0"},
      {L"", "none 0"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(utf8_of(NativeView(c.path)));
    EXPECT_EQ(prefix_text(windows::parse_prefix(c.path)), c.want);
  }
}

TEST(MatchComponents, ComparesThePrefixByKindAndTheNamesUnitForUnit) {
  struct Case {
    const wchar_t* path;
    const wchar_t* base;
    std::size_t want;  // the offset past the base's components in the path
  };
  constexpr Case CASES[] = {
      {L"\\\\?\\C:\\ws", L"\\\\?\\C:\\ws", 9},
      {L"\\\\?\\C:\\ws\\a\\b", L"\\\\?\\C:\\ws", 9},
      {L"\\\\?\\C:\\ws/a", L"\\\\?\\C:\\ws", 9},  // either separator
      {L"\\\\?\\C:\\ws\\\\a", L"\\\\?\\C:\\ws\\", 9},
      {L"\\\\?\\C:\\wsx\\a", L"\\\\?\\C:\\ws", NO},  // a name that merely begins with it
      {L"\\\\?\\C:\\ws", L"\\\\?\\C:\\ws\\a", NO},
      {L"\\\\?\\C:\\Ws\\a", L"\\\\?\\C:\\ws", NO},  // no case folding of names
      {L"\\\\?\\c:\\ws\\a", L"\\\\?\\C:\\ws", 9},   // a drive letter in either case
      {L"\\\\?\\D:\\ws", L"\\\\?\\C:\\ws", NO},     // another drive
      {L"\\\\?\\C:\\", L"\\\\?\\C:\\", 7},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\", 7},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:", 7},    // the root of a verbatim drive, written or not
      {L"C:\\ws\\a", L"\\\\?\\C:\\ws", NO},  // another kind of prefix
      {L"C:ws", L"C:\\ws", NO},              // relative to the drive's directory, not its root
      {L"\\\\?\\UNC\\srv\\share\\ws\\a", L"\\\\?\\UNC\\srv\\share\\ws", 20},
      {L"\\\\?\\UNC\\srv\\share", L"\\\\?\\UNC\\srv\\share\\", 17},
      {L"\\\\?\\UNC\\srv\\other\\ws", L"\\\\?\\UNC\\srv\\share", NO},
      {L"\\\\?\\UNC\\SRV\\share\\ws", L"\\\\?\\UNC\\srv\\share", NO},
      {L"\\\\?\\UNC\\srv\\share\\x", L"\\\\?\\C:\\", NO},
      {L"\\\\srv\\share\\x", L"\\\\?\\UNC\\srv\\share", NO},
      {L"a\\b", L"a", 1},
      {L"\\\\?\\C:\\ws", L"", 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(utf8_of(NativeView(c.path)) + " vs " + utf8_of(NativeView(c.base)));
    EXPECT_EQ(match_components(c.path, c.base), c.want);
  }
}

TEST(MessageText, DropsTheTrailingLineBreak) {
  struct Case {
    std::wstring message;
    std::string want;
  };
  const Case CASES[] = {
      {L"The system cannot find the file specified.\r\n", "The system cannot find the file specified."},
      {L"Access is denied.\r\n", "Access is denied."},
      {L"File not found.\r\n", "File not found."},  // Wine's words
      {L"Two breaks\r\n\r\n", "Two breaks"},
      {L"No break", "No break"},
      {L"Zugriff verweigert \x00FC\r\n", "Zugriff verweigert \xC3\xBC"},
      {std::wstring(L"lone \xD800 surrogate\r\n"), "lone \xEF\xBF\xBD surrogate"},
      {L"Line one.\r\nLine two.\r\n", "Line one.\r\nLine two."},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(windows::message_text(c.message), c.want);
  }
}

TEST(OsError, KindsOfWin32ErrorsAndTheirTexts) {
  struct Case {
    std::uint32_t code;
    ErrorKind kind;
    const char* windows_text;  // Windows' own words (Wine has its own); null: the framing only
  };
  constexpr Case CASES[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound, "The system cannot find the file specified. (os error 2)"},
      {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound, "The system cannot find the path specified. (os error 3)"},
      {ERROR_ACCESS_DENIED, ErrorKind::AccessDenied, "Access is denied. (os error 5)"},
      {ERROR_CANT_RESOLVE_FILENAME, ErrorKind::Link,
       "The name of the file cannot be resolved by the system. (os error 1921)"},
      {ERROR_TOO_MANY_OPEN_FILES, ErrorKind::ProcessOutOfHandles,
       "The system cannot open the file. (os error 4)"},
      {ERROR_NO_SYSTEM_RESOURCES, ErrorKind::SystemOutOfHandles,
       "Insufficient system resources exist to complete the requested service. (os error 1450)"},
      {ERROR_NOT_ENOUGH_MEMORY, ErrorKind::OutOfMemory,
       "Not enough memory resources are available to process this command. (os error 8)"},
      {ERROR_OUTOFMEMORY, ErrorKind::OutOfMemory, nullptr},
      {ERROR_DIRECTORY, ErrorKind::Other, "The directory name is invalid. (os error 267)"},
      {ERROR_INVALID_NAME, ErrorKind::Other,
       "The filename, directory name, or volume label syntax is incorrect. (os error 123)"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.code);
    const OsError error = OsError::from_code(c.code);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.shortage(),
              c.kind == ErrorKind::ProcessOutOfHandles || c.kind == ErrorKind::SystemOutOfHandles);
    const std::string text = error.describe();
    const std::string suffix = " (os error " + std::to_string(c.code) + ")";
    EXPECT_TRUE(text.size() > suffix.size() && text.ends_with(suffix)) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    if (!under_wine() && c.windows_text != nullptr) {
      EXPECT_EQ(text, c.windows_text);
    }
  }
  EXPECT_EQ(OsError::not_found().code(), 2u);
  // A number the system has no text for says so.
  const std::string unknown = OsError::from_code(65000).describe();
  EXPECT_TRUE(unknown.starts_with("OS Error 65000 (FormatMessageW() returned error ")) << unknown;
  EXPECT_TRUE(unknown.ends_with(") (os error 65000)")) << unknown;
}

TEST(FinalNameFromNt, PutsTheVolumesDosNameBeforeTheNameBelowIt) {
  const auto drive_of = [](std::wstring_view device) -> wchar_t {
    return device == L"\\Device\\HarddiskVolume3" ? L'C' : 0;
  };
  struct Case {
    const wchar_t* object_name;
    const wchar_t* below;
    const wchar_t* want;  // empty: no name made
  };
  constexpr Case CASES[] = {
      {L"\\??\\Z:\\tmp\\x", L"\\tmp\\x", L"\\\\?\\Z:\\tmp\\x"},  // Wine's
      {L"\\??\\Z:\\", L"\\", L"\\\\?\\Z:\\"},
      {L"\\Device\\HarddiskVolume3\\work\\repo", L"\\work\\repo", L"\\\\?\\C:\\work\\repo"},
      {L"\\Device\\Mup\\server\\share\\repo", L"\\server\\share\\repo", L"\\\\?\\UNC\\server\\share\\repo"},
      {L"\\??\\UNC\\server\\share\\repo", L"\\server\\share\\repo", L"\\\\?\\UNC\\server\\share\\repo"},
      {L"\\Device\\HarddiskVolume9\\x", L"\\x", L""},  // a volume with no drive letter
      {L"\\??\\Z:\\tmp\\x", L"\\tmp\\y", L""},         // names that do not fit together
      {L"\\??\\Z:\\tmp\\x", L"", L""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(utf8_of(NativeView(c.object_name)));
    std::optional<std::wstring> name = windows::final_name_from_nt(c.object_name, c.below, drive_of);
    EXPECT_EQ(name.value_or(L""), c.want);
  }
}

TEST(VerbatimOfFullPath, GivesTheFormTakenAtAnyLength) {
  EXPECT_EQ(windows::verbatim_of_full_path(L"C:\\a\\b"), L"\\\\?\\C:\\a\\b");
  EXPECT_EQ(windows::verbatim_of_full_path(L"\\\\server\\share\\a"), L"\\\\?\\UNC\\server\\share\\a");
  EXPECT_EQ(windows::verbatim_of_full_path(L"\\\\?\\C:\\a"), L"\\\\?\\C:\\a");
  EXPECT_EQ(windows::verbatim_of_full_path(L"\\\\.\\COM1"), L"\\\\.\\COM1");
}

// Win32's limit of MAX_PATH counts the full path: a short text relative to
// the current directory (or to a drive's, or rooted on the current drive)
// may name a path past it, so only full paths that are short, and verbatim
// and device paths, go to the system as they are written.
TEST(TakenAsWritten, OnlyShortFullPathsAndVerbatimOnes) {
  const std::wstring long_tail(250, L'x');
  struct Case {
    std::wstring path;
    bool want;
  };
  const Case CASES[] = {
      {L"C:\\ws\\repo", true},
      {L"c:/ws/repo", true},
      {L"\\\\server\\share\\repo", true},
      {L"\\\\?\\C:\\" + long_tail, true},
      {L"\\\\.\\COM1", true},
      {L"", true},  // names nothing: the open says so
      {L"C:\\" + long_tail, false},
      {L"\\\\server\\share\\" + long_tail, false},
      {L"repo", false},
      {L".", false},
      {L"..\\repo", false},
      {L"C:repo", false},  // relative to the drive's own directory
      {L"C:", false},
      {L"\\ws\\repo", false},  // rooted on the current drive
      {L"/ws/repo", false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(utf8_of(NativeView(c.path)).substr(0, 40));
    EXPECT_EQ(windows::taken_as_written(c.path), c.want);
  }
}

// A chain of directories below `tree`, each name `name_length` units long,
// deep enough that its path is at least `units` long; its path.
std::string long_chain(FixtureTree& tree, std::size_t units, std::size_t name_length = 100) {
  std::string relative;
  while (tree.path(relative).size() < units) {
    relative += (relative.empty() ? "" : "/") + std::string(name_length, 'd');
  }
  tree.file(relative + "/f.txt", "hit\n");
  return tree.path(relative);
}

TEST(Canonicalize, GivesTheVerbatimFinalNameOfPathsOfAnyLength) {
  FixtureTree tree;
  // Under Wine 8 the system's final path name query fails at 264 units and
  // more, whatever the room given: the name comes from the NT name then.
  for (std::size_t units : {250, 300, 1000}) {
    SCOPED_TRACE(units);
    const std::string deep = long_chain(tree, units);
    ASSERT_TRUE(deep.starts_with("\\\\?\\"));
    // As given (verbatim), and plain: then made verbatim before it is
    // opened, since plain paths stop at 260 units.
    for (const std::string& text :
         {deep, deep.substr(4), deep.substr(4) + "\\..\\" + deep.substr(deep.rfind('\\') + 1)}) {
      auto canonical = canonicalize(text);
      ASSERT_TRUE(canonical.ok()) << canonical.error().describe();
      EXPECT_EQ(utf8_of(canonical.value()), deep);
    }
    auto file = canonicalize(deep + "\\f.txt");
    ASSERT_TRUE(file.ok()) << file.error().describe();
    EXPECT_EQ(utf8_of(file.value()), deep + "\\f.txt");
    // A short text relative to a current directory that makes it long
    // (one that fits in MAX_PATH: Windows sets none longer, and Wine
    // breaks on one).
    const std::string parent = deep.substr(4, deep.rfind('\\') - 4);
    wchar_t before[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    if (parent.size() < MAX_PATH - 2 && SetCurrentDirectoryW(native(parent).c_str())) {
      auto relative = canonicalize(deep.substr(parent.size() + 5) + "\\f.txt");
      ASSERT_TRUE(SetCurrentDirectoryW(before));
      ASSERT_TRUE(relative.ok()) << relative.error().describe();
      EXPECT_EQ(utf8_of(relative.value()), deep + "\\f.txt");
    }
  }
  // Past what a path may hold: the system's refusal, as an error.
  auto too_long = canonicalize(tree.root() + "\\" + std::string(33000, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(too_long.error().refusal.empty());
  EXPECT_TRUE(too_long.error().describe().ends_with(" (os error " +
                                                    std::to_string(too_long.error().os.code()) + ")"));
}

TEST(Canonicalize, GivesTheStoredCaseAndTheDriveRoot) {
  FixtureTree tree;
  tree.file("Mixed/Case.txt", "x");
  std::string shouted = tree.path("Mixed/Case.txt").substr(4);
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto canonical = canonicalize(shouted);
  ASSERT_TRUE(canonical.ok()) << canonical.error().describe();
  EXPECT_EQ(utf8_of(canonical.value()), tree.path("Mixed/Case.txt"));
  // Separators either way, "." and "..".
  std::string slashed = tree.path("Mixed/./../Mixed/Case.txt").substr(4);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  canonical = canonicalize(slashed);
  ASSERT_TRUE(canonical.ok()) << canonical.error().describe();
  EXPECT_EQ(utf8_of(canonical.value()), tree.path("Mixed/Case.txt"));
  const std::string drive = tree.root().substr(4, 2);
  canonical = canonicalize(drive + "\\");
  ASSERT_TRUE(canonical.ok()) << canonical.error().describe();
  EXPECT_EQ(utf8_of(canonical.value()), "\\\\?\\" + drive + "\\");
}

// Windows names that the path rules of Win32 would change (reserved device
// names, trailing dots and spaces) are reached through relative NT names as
// they are stored.
TEST(OpenChild, ReachesReservedNamesAndTrailingDotsAndSpacesAsStored) {
  FixtureTree tree;
  const std::vector<std::string> names = {"CON", "nul.txt", "aux", "trail.", "trail ", "COM1.log"};
  for (const std::string& name : names) tree.file(name, name);
  const Handle dir = open_tree(tree);
  ASSERT_TRUE(dir.valid());
  for (const std::string& name : names) {
    SCOPED_TRACE("[" + name + "]");
    Result<Handle> file = open_child(dir, native(name), OpenFor::Reading);
    ASSERT_TRUE(file.ok()) << file.error().describe();
    Result<FileStatus> status = status_of(file.value());
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value().kind, EntryKind::File);
    EXPECT_EQ(status.value().size, name.size());
  }
  // One component only: a separator would walk on.
  tree.file("dir/x", "x");
  EXPECT_EQ(open_child(dir, native("dir\\x"), OpenFor::Reading).error().code(), ERROR_INVALID_NAME);
  EXPECT_EQ(open_child(dir, native("dir/x"), OpenFor::Reading).error().code(), ERROR_INVALID_NAME);
  EXPECT_EQ(open_child(dir, native(""), OpenFor::Listing).error().code(), ERROR_INVALID_NAME);
}

// Under Wine the fifos of the Linux side list as plain files, and reading
// one blocks: its handle is no disk file, so it is never read.
TEST(OpenChild, AFifoOfTheLinuxSideIsNoDiskFileAndNeverBlocks) {
  FixtureTree tree;
  const std::string why = sidecar::testing::make_fifo(tree.path("fifo"));
  if (!why.empty()) GTEST_SKIP() << why;
  const Handle dir = open_tree(tree);
  ASSERT_TRUE(dir.valid());
  std::future<std::string> opened =
      std::async(std::launch::async, [&] { return opening(dir, native("fifo"), OpenFor::Reading); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "opening the fifo blocked";
  EXPECT_EQ(opened.get(), "ok other");
  Result<FileStatus> seen = status_at(dir, native("fifo"));
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen.value().kind, EntryKind::Other);
}

// Under Wine, whose opens need read permission on the Linux side, a file
// closed to its owner cannot even be opened to have its attributes read:
// its size then comes from the directory's listing, as a Windows listing
// gives it, so that grep can count it as too large or as binary.
TEST(StatusAt, AFileClosedToAttributeReadersIsLookedAtThroughItsListing) {
  if (!sidecar::testing::permissions_hold()) {
    GTEST_SKIP() << "no file can be closed to this process here: a wineserver with root's capabilities opens "
                    "every file";
  }
  FixtureTree tree;
  tree.file("closed.txt", "0123456789").chmod("closed.txt", 0).file("open.txt", "x");
  const Handle dir = open_tree(tree);
  ASSERT_TRUE(dir.valid());
  Result<Handle> denied = open_child(dir, native("closed.txt"), OpenFor::Reading);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().kind(), ErrorKind::AccessDenied);
  Result<FileStatus> seen = status_at(dir, native("closed.txt"));
  ASSERT_TRUE(seen.ok()) << seen.error().describe();
  EXPECT_EQ(seen.value().kind, EntryKind::File);
  EXPECT_EQ(seen.value().size, 10u);
  // A name that is not there is not found through the listing either.
  EXPECT_EQ(status_at(dir, native("gone.txt")).error().kind(), ErrorKind::NotFound);
}

// Wine shows a Linux link to a directory as a directory with the reparse
// point bit, and a link to a file as a plain file (Wine 8 makes no links of
// its own): the first is a link in the listing, never opened by the walk.
TEST(ListDirectory, ALinuxLinkToADirectoryListsAsALink) {
  if (!under_wine()) GTEST_SKIP() << "the links of the Linux side are Wine's";
  FixtureTree tree;
  tree.file("dir/f.txt", "x").file("file", "x");
  const std::string dir_on_linux = sidecar::testing::linux_path_of(tree.root());
  ASSERT_FALSE(dir_on_linux.empty());
  ASSERT_EQ(sidecar::testing::run_on_linux_side("cd '" + dir_on_linux +
                                                "' && ln -s dir dir-link && ln -s file file-link"),
            0);
  const Handle dir = open_tree(tree);
  ASSERT_TRUE(dir.valid());
  ListingBuffer buffer;
  CollectingSink sink;
  ASSERT_FALSE(list_directory(dir, buffer, sink).has_value());
  std::vector<std::string> rows;
  for (const CollectingSink::Row& row : sink.rows)
    rows.push_back(std::string(kind_name(row.kind)) + " " + utf8_of(row.name));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows,
            (std::vector<std::string>{"directory dir", "file file", "file file-link", "link dir-link"}));
}

}  // namespace
}  // namespace sidecar::platform
