// End-to-end tests of where the outputs go and how they replace earlier files: names
// that lead to the input or to each other, symbolic links, permissions, replacements
// that fail halfway, and names near the length limit. Whatever fails, the input and
// every earlier file stay exactly as they were and no temporary file is left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <set>

#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;

const std::string kInput = graph(3, 3, "10 20\n20 30\n30 10\n");
const std::string kEdges = "3\t3\n0\t1\n1\t2\n2\t0\n";
const std::string kTable = "0\t10\n1\t20\n2\t30\n";

// Every entry below `root`, as paths relative to it, links not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    names.insert(it->path().lexically_relative(root).string());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

using OutputCommit = ToolFixture;

// Symbolic links, users, permissions and signals, the POSIX way.
class PosixOutputCommit : public ToolFixture {
 protected:
  void SetUp() override {
    if (testing_windows_build()) GTEST_SKIP() << "symbolic links, users and signals the POSIX way";
  }
};

TEST_F(OutputCommit, RefusesOutputsThatWouldReplaceTheInputOrEachOther) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;  // makes the names below the directory
    const char* path;                              // the argument
    std::string message;
    bool posix_only = false;                       // links of the last name are not followed on Windows
  } cases[] = {
      {"both prefixed directories are the input's",
       [](const fs::path& d) {
         fs::create_directory_symlink("data", d / "preprocessed_data");
         fs::create_directory_symlink("data", d / "matching_table_data");
       },
       "data/g.txt", "relabel: preprocessed_data/g.txt: output would replace the input\n"},
      {"the table's directory is the input's",
       [](const fs::path& d) {
         fs::create_directory(d / "preprocessed_data");
         fs::create_directory_symlink("data", d / "matching_table_data");
       },
       "data/g.txt", "relabel: matching_table_data/g.txt: output would replace the input\n"},
      {"both prefixed directories are one other directory",
       [](const fs::path& d) {
         fs::create_directory(d / "out");
         fs::create_directory_symlink("out", d / "preprocessed_data");
         fs::create_directory_symlink(d / "out", d / "matching_table_data");
       },
       "data/g.txt", "relabel: matching_table_data/g.txt: both outputs name the same file\n"},
      {"the edge list is a hard link to the input",
       [](const fs::path& d) {
         fs::create_directory(d / "preprocessed_data");
         fs::create_directory(d / "matching_table_data");
         fs::create_hard_link(d / "data" / "g.txt", d / "preprocessed_data" / "g.txt");
       },
       "data/g.txt", "relabel: preprocessed_data/g.txt: output would replace the input\n"},
      {"the table is a symbolic link to the input",
       [](const fs::path& d) { fs::create_symlink("data/g.txt", d / "matching_table_g.txt"); }, "g.txt",
       "relabel: matching_table_g.txt: output would replace the input\n"},
      {"both outputs are links to one missing file",
       [](const fs::path& d) {
         fs::create_symlink("same.txt", d / "preprocessed_g.txt");
         fs::create_symlink("same.txt", d / "matching_table_g.txt");
       },
       "g.txt", "relabel: matching_table_g.txt: both outputs name the same file\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && testing_windows_build()) continue;
    testing_files::TempDir work;
    fs::create_directory(work.path() / "data");
    write_file(work.path() / "data" / "g.txt", kInput);
    if (std::string(c.path) == "g.txt") fs::create_symlink("data/g.txt", work.path() / "g.txt");
    c.arrange(work.path());
    const std::set<std::string> before = tree(work.path());
    ToolRun run = run_tool({c.path}, work.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, with_line_ends(c.message));
    EXPECT_EQ(run.out, "");  // refused before the counts were echoed
    EXPECT_EQ(read_file(work.path() / "data" / "g.txt"), kInput);
    EXPECT_EQ(tree(work.path()), before);
  }
}

TEST_F(PosixOutputCommit, FollowsSymbolicLinksAndKeepsPermissions) {
  write_file(dir() / "g.txt", kInput);
  fs::create_directory(dir() / "links");
  fs::create_directory(dir() / "store");
  write_file(dir() / "store" / "edges.txt", "earlier edges\n");
  fs::permissions(dir() / "store" / "edges.txt", fs::perms(0640));
  // A chain of links, the second relative to its own directory; the table's link
  // leads to a file that does not exist yet.
  fs::create_symlink("links/edges", dir() / "preprocessed_g.txt");
  fs::create_symlink("../store/edges.txt", dir() / "links" / "edges");
  fs::create_symlink(dir() / "store" / "table.txt", dir() / "matching_table_g.txt");
  ToolLimits limits;
  limits.umask = 022;
  ToolRun run = run_tool({"g.txt"}, dir(), limits);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_symlink(dir() / "preprocessed_g.txt"));
  EXPECT_TRUE(fs::is_symlink(dir() / "matching_table_g.txt"));
  EXPECT_EQ(read_file(dir() / "store" / "edges.txt"), kEdges);
  EXPECT_EQ(read_file(dir() / "store" / "table.txt"), kTable);
  EXPECT_EQ(mode_of(dir() / "store" / "edges.txt"), 0640u);  // as it was
  EXPECT_EQ(mode_of(dir() / "store" / "table.txt"), 0644u);  // new: 0666 less the umask
  EXPECT_EQ(tree(dir()), (std::set<std::string>{"g.txt", "links", "links/edges", "store", "store/edges.txt",
                                                "store/table.txt", "preprocessed_g.txt", "matching_table_g.txt"}));
}

TEST_F(OutputCommit, LinkedOutputsNeverCostTheFilesTheyLeadTo) {
  // A link among the outputs is followed, by the Windows build too: the files the links
  // lead to, here in another directory, are replaced, never lost, and the links stay.
  write_file(dir() / "g.txt", kInput);
  fs::create_directory(dir() / "store");
  write_file(dir() / "store" / "edges.txt", "earlier edges\n");
  write_file(dir() / "store" / "table.txt", "earlier table\n");
  fs::create_symlink("store/edges.txt", dir() / "preprocessed_g.txt");
  fs::create_symlink("store/table.txt", dir() / "matching_table_g.txt");
  ToolRun run = run_tool({"g.txt"}, dir());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), with_line_ends(kEdges));
  EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), with_line_ends(kTable));
  EXPECT_TRUE(fs::is_symlink(dir() / "preprocessed_g.txt"));
  EXPECT_TRUE(fs::is_symlink(dir() / "matching_table_g.txt"));
  EXPECT_EQ(read_file(dir() / "store" / "edges.txt"), with_line_ends(kEdges));
  EXPECT_EQ(read_file(dir() / "store" / "table.txt"), with_line_ends(kTable));
  EXPECT_EQ(tree(dir()), (std::set<std::string>{"g.txt", "store", "store/edges.txt", "store/table.txt",
                                                "preprocessed_g.txt", "matching_table_g.txt"}));
}

TEST_F(PosixOutputCommit, RefusesAtOnceWhatItCouldNotReplace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string message;
    bool unprivileged;  // needs a user whom permissions bind
  } cases[] = {
      {"the table's name is a directory", [](const fs::path& d) { fs::create_directory(d / "matching_table_g.txt"); },
       "relabel: matching_table_g.txt: cannot replace: Is a directory\n", false},
      {"the edge list's name is a FIFO",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "preprocessed_g.txt").c_str(), 0644), 0); },
       "relabel: preprocessed_g.txt: cannot replace: not a regular file\n", false},
      {"the edge list is read-only",
       [](const fs::path& d) {
         write_file(d / "preprocessed_g.txt", "earlier edges\n");
         fs::permissions(d / "preprocessed_g.txt", fs::perms(0444));
       },
       "relabel: preprocessed_g.txt: cannot replace: Permission denied\n", true},
      {"the table is read-only through a link",
       [](const fs::path& d) {
         write_file(d / "t.txt", "earlier table\n");
         fs::permissions(d / "t.txt", fs::perms(0444));
         fs::create_symlink("t.txt", d / "matching_table_g.txt");
       },
       "relabel: matching_table_g.txt: cannot replace: Permission denied\n", true},
  };
  std::string why_no_user;
  const std::optional<uid_t> user = unprivileged_user(&why_no_user);
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && !user) {  // root may write anything
      skipped += std::string(skipped.empty() ? "" : "; ") + c.name;
      continue;
    }
    testing_files::TempDir work;
    write_file(work.path() / "g.txt", kInput);
    c.arrange(work.path());
    ToolLimits limits;
    if (c.unprivileged) {
      limits.user = user;
      ASSERT_EQ(::chown(work.path().c_str(), *limits.user, static_cast<gid_t>(-1)), 0);
    }
    const std::set<std::string> before = tree(work.path());
    ToolRun run = run_tool({"g.txt"}, work.path(), limits);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");  // before a single pair was read
    EXPECT_EQ(tree(work.path()), before);
  }
  if (!skipped.empty()) GTEST_SKIP() << "the other cases passed; not tried: " << skipped << ": " << why_no_user;
}

TEST_F(PosixOutputCommit, AnotherUsersOutputInASharedDirectoryIsRefusedAtOnce) {
  std::string why_no_user;
  std::optional<uid_t> user = unprivileged_user(&why_no_user);
  if (!user) GTEST_SKIP() << "a file of another user in a shared directory: " << why_no_user;
  // In a directory with the sticky bit, an output that belongs to someone else may be
  // written (and linked to) but not renamed over: refused before anything is written,
  // so no second name of it is ever made that the user could not remove again.
  for (const char* theirs : {"preprocessed_g.txt", "matching_table_g.txt"}) {
    for (bool other_exists : {true, false}) {
      SCOPED_TRACE(std::string(theirs) + (other_exists ? ", the other output exists" : ", the other is new"));
      testing_files::TempDir work;
      write_file(work.path() / "g.txt", kInput);
      write_file(work.path() / theirs, "earlier\n");
      fs::permissions(work.path() / theirs, fs::perms(0666));
      const char* mine = std::string(theirs) == "preprocessed_g.txt" ? "matching_table_g.txt" : "preprocessed_g.txt";
      if (other_exists) write_file(work.path() / mine, "earlier, mine\n");
      ASSERT_EQ(::chmod(work.path().c_str(), 01777), 0);
      for (const char* name : {"g.txt", mine})
        if (fs::exists(work.path() / name)) ASSERT_EQ(::chown((work.path() / name).c_str(), *user, -1), 0);
      ToolLimits limits;
      limits.user = user;
      const std::set<std::string> before = tree(work.path());
      ToolRun run = run_tool({"g.txt"}, work.path(), limits);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, "relabel: " + std::string(theirs) + ": cannot replace: Operation not permitted\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(read_file(work.path() / theirs), "earlier\n");
      if (other_exists) EXPECT_EQ(read_file(work.path() / mine), "earlier, mine\n");
      EXPECT_EQ(tree(work.path()), before);
    }
  }
}

TEST_F(PosixOutputCommit, SecondReplacementFailingUndoesTheFirst) {
  // The table's name is free when the run starts and checks it, and taken by a
  // directory before the end: the table's rename fails after the edge list's succeeded,
  // which must then be undone.
  for (bool earlier_edges : {true, false}) {
    SCOPED_TRACE(earlier_edges ? "over an earlier edge list" : "no earlier edge list");
    testing_files::TempDir work;
    ASSERT_EQ(::mkfifo((work.path() / "g.txt").c_str(), 0600), 0);
    if (earlier_edges) write_file(work.path() / "preprocessed_g.txt", "earlier edges\n");
    testing_files::TempDir capture;
    pid_t pid = start_tool({"g.txt"}, work.path(), capture.path() / "out", capture.path() / "err");
    int writer = ::open((work.path() / "g.txt").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string head = graph(3, 3, "10 20\n");
    ASSERT_EQ(::write(writer, head.data(), head.size()), ssize_t(head.size()));
    // The counts are echoed once both outputs are checked and their temporaries made.
    for (int i = 0; i < 1000 && read_file(capture.path() / "out").empty(); ++i) ::usleep(5000);
    ASSERT_EQ(read_file(capture.path() / "out"), "3\t3\n");
    fs::create_directory(work.path() / "matching_table_g.txt");
    const std::string rest = "20 30\n30 10\n";
    ASSERT_EQ(::write(writer, rest.data(), rest.size()), ssize_t(rest.size()));
    ::close(writer);
    ToolRun run;
    wait_tool(pid, run);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(read_file(capture.path() / "err"), "relabel: matching_table_g.txt: cannot replace: Is a directory\n");
    std::set<std::string> want = {"g.txt", "matching_table_g.txt"};
    if (earlier_edges) {
      EXPECT_EQ(read_file(work.path() / "preprocessed_g.txt"), "earlier edges\n");
      want.insert("preprocessed_g.txt");
    }
    EXPECT_EQ(tree(work.path()), want);
  }
}

TEST_F(PosixOutputCommit, InterruptionLeavesBothOldOrBothNew) {
  // Signals at random moments of many short runs: whenever the run ends, the two final
  // names hold either both earlier files or both new ones, never one of each.
  std::string body;
  for (int i = 0; i < 20000; ++i) body += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  write_file(dir() / "g.txt", graph(20001, 20000, body));
  ASSERT_EQ(run_tool({"g.txt"}, dir()).exit_code, 0);
  const std::string new_edges = read_file(dir() / "preprocessed_g.txt");
  const std::string new_table = read_file(dir() / "matching_table_g.txt");
  std::mt19937 rng(5);
  int both_new = 0, both_old = 0;
  for (int round = 0; round < 40; ++round) {
    plant_earlier_outputs();
    testing_files::TempDir capture;
    pid_t pid = start_tool({"g.txt"}, dir(), capture.path() / "out", capture.path() / "err");
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(rng));
    ::kill(pid, round % 2 ? SIGINT : SIGTERM);
    ToolRun run;
    wait_tool(pid, run);
    std::string edges = read_file(dir() / "preprocessed_g.txt"), table = read_file(dir() / "matching_table_g.txt");
    if (edges == new_edges && table == new_table) {
      ++both_new;
    } else {
      EXPECT_EQ(edges, "earlier edges\n");
      EXPECT_EQ(table, "earlier table\n");
      ++both_old;
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"g.txt", "preprocessed_g.txt", "matching_table_g.txt"}));
  }
  EXPECT_GT(both_old, 0);
}

TEST_F(PosixOutputCommit, NamesAtTheLengthLimit) {
  // A file name may have 255 bytes. The temporary names must fit wherever the final
  // names fit, and a final name that does not fit is reported as such.
  struct Case {
    size_t input_length;
    int exit_code;
    std::string err;
  } cases[] = {
      {236, 0, ""},  // "matching_table_" + 236 = 251: room for no ".tmp-XXXXXXXX"
      {240, 0, ""},  // both final names 253 and 255 bytes
      {241, 1, "cannot create: File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input_length);
    testing_files::TempDir work;
    std::string name = std::string(c.input_length - 4, 'g') + ".txt";
    write_file(work.path() / name, kInput);
    ToolRun run = run_tool({name}, work.path());
    EXPECT_EQ(run.exit_code, c.exit_code);
    if (c.exit_code == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(read_file(work.path() / ("preprocessed_" + name)), kEdges);
      EXPECT_EQ(read_file(work.path() / ("matching_table_" + name)), kTable);
      EXPECT_EQ(tree(work.path()), (std::set<std::string>{name, "preprocessed_" + name, "matching_table_" + name}));
    } else {
      EXPECT_EQ(run.err, "relabel: matching_table_" + name + ": " + c.err + "\n");
      EXPECT_EQ(tree(work.path()), (std::set<std::string>{name}));
    }
  }
}

// A chain of nested directories `components` below `parent`, made and removed through
// directory descriptors: its full path may be longer than a path may be.
class DeepDirectory {
 public:
  DeepDirectory(const fs::path& parent, std::vector<std::string> components)
      : parent_(parent), components_(std::move(components)) {}
  ~DeepDirectory() {
    // The tree is deeper than a path may be, so it is removed from the inside out.
    std::vector<int> fds = {::open(parent_.c_str(), O_RDONLY | O_DIRECTORY)};
    for (const std::string& c : components_) {
      int fd = ::openat(fds.back(), c.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) break;
      fds.push_back(fd);
    }
    for (size_t i = fds.size(); i-- > 1;) {
      remove_files_in(fds[i]);
      ::unlinkat(fds[i - 1], components_[i - 1].c_str(), AT_REMOVEDIR);
    }
    for (int fd : fds) ::close(fd);
    if (innermost_ >= 0) ::close(innermost_);
  }
  void create() {
    int fd = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string& c : components_) {
      ASSERT_EQ(::mkdirat(fd, c.c_str(), 0755), 0) << c;
      int next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    innermost_ = fd;
  }
  void write(const std::string& name, const std::string& content) {
    int fd = ::openat(innermost_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  std::string read(const std::string& name) const {
    std::string content;
    int fd = ::openat(innermost_, name.c_str(), O_RDONLY);
    if (fd < 0) return "(missing)";
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return content;
  }
  // Names in the innermost directory.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    int fd = ::openat(innermost_, ".", O_RDONLY | O_DIRECTORY);
    DIR* d = ::fdopendir(fd);
    while (struct dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
    return names;
  }

 private:
  static void remove_files_in(int dir_fd) {
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY);
    DIR* d = ::fdopendir(fd);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d))
      if (e->d_type != DT_DIR) names.push_back(e->d_name);
    for (const std::string& n : names) ::unlinkat(dir_fd, n.c_str(), 0);
    ::closedir(d);
  }

  fs::path parent_;
  std::vector<std::string> components_;
  int innermost_ = -1;
};

TEST_F(PosixOutputCommit, PathsAtThePathLimit) {
  // The longest path the system takes has PATH_MAX - 1 bytes. A table path that long
  // succeeds when its last name leaves room for the short temporary name (21 bytes);
  // with a shorter last name no temporary name fits as a path, and that is refused
  // before anything is written, as the README says.
  for (const std::string& last : {std::string("g"), std::string(30, 'g')}) {
    const bool room = last.size() >= 21;
    SCOPED_TRACE(last);
    testing_files::TempDir work;
    const size_t table_length = PATH_MAX - 1;
    // "matching_table_d/" + middle + "/" + last
    size_t left = table_length - std::string("matching_table_d/").size() - 1 - last.size();
    std::vector<std::string> middle;
    while (left > 0) {
      if (!middle.empty()) --left;  // the separator
      size_t n = std::min<size_t>(200, left);
      if (left - n == 1) n -= 2;  // leaves room for a separator and a name
      middle.push_back(std::string(n, 'x'));
      left -= n;
    }
    std::string middle_path;
    for (const std::string& c : middle) middle_path += (middle_path.empty() ? "" : "/") + c;
    const std::string input = "d/" + middle_path + "/" + last;
    ASSERT_EQ(("matching_table_" + input).size(), table_length);
    std::vector<std::unique_ptr<DeepDirectory>> trees;
    for (const char* top : {"d", "preprocessed_d", "matching_table_d"}) {
      std::vector<std::string> components = {top};
      components.insert(components.end(), middle.begin(), middle.end());
      trees.push_back(std::make_unique<DeepDirectory>(work.path(), components));
      trees.back()->create();
    }
    trees[0]->write(last, kInput);
    ToolRun run = run_tool({input}, work.path());
    if (!room) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, "relabel: preprocessed_" + input + ": cannot create: File name too long\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(trees[1]->entries(), std::set<std::string>{});
      EXPECT_EQ(trees[2]->entries(), std::set<std::string>{});
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(trees[1]->read(last), kEdges);
    EXPECT_EQ(trees[2]->read(last), kTable);
    EXPECT_EQ(trees[1]->entries(), std::set<std::string>{last});
    EXPECT_EQ(trees[2]->entries(), std::set<std::string>{last});
  }
}

}  // namespace
