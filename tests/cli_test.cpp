// End-to-end tests of the relabel binary: standard output, exit status, standard
// error and both files byte for byte, for the main paths and every failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/gzip_files.h"
#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;

const std::string kHead = "# Directed graph\n# Example\n";
const std::string kColumns = "# FromNodeId\tToNodeId\n";

using Cli = ToolFixture;

// Dense ids are handed out in order of first appearance, and ids pair up across line ends. In
// "pairs across and within lines" the text reads as 5 6 6 7 -8 5, which become 0 1 1 2 3 0, so the
// edges are 0-1, 1-2 and 3-0. The table lists the original ids in that same order.
TEST_F(Cli, RelabelsWellFormedInputs) {
  struct Case {
    const char* name;
    std::string input;
    // Expected texts are written with plain line feeds; with_line_ends turns them into what the
    // platform's build writes. The edge list begins with the same counts that go to standard
    // output, while the table has no such first line.
    std::string out, edges, table;
    // Left out, it demands a silent run, so a warning that appears where none belongs fails the
    // case.
    std::string err = "";
  } cases[] = {
      {"worked example", graph(3, 3, "10\t20\n20\t30\n30\t10\n"), "3\t3\n", "3\t3\n0\t1\n1\t2\n2\t0\n",
       "0\t10\n1\t20\n2\t30\n"},
      {"CRLF lines", "# a\r\n# b\r\n# Nodes: 3 Edges: 2\r\n# c\r\n10\t20\r\n20\t30\r\n", "3\t2\n",
       "3\t2\n0\t1\n1\t2\n", "0\t10\n1\t20\n2\t30\n"},
      {"pairs across and within lines", graph(4, 3, "5\n6 6 7\n\n  -8\t5 \v\f"), "4\t3\n",
       "4\t3\n0\t1\n1\t2\n3\t0\n", "0\t5\n1\t6\n2\t7\n3\t-8\n",
       "relabel: g.txt:5: warning: the first line to hold other than two ids (it holds 1); "
       "ids are taken two at a time, across lines\n"},
      {"self-loop, repeat, reverse", graph(2, 4, "7 7\n7 9\n7 9\n9 7\n"), "2\t4\n",
       "2\t4\n0\t0\n0\t1\n0\t1\n1\t0\n", "0\t7\n1\t9\n"},
      {"signs, zeros and the 32-bit ends", graph(3, 2, "+5 005\n-2147483648 2147483647\n"), "3\t2\n",
       "3\t2\n0\t0\n1\t2\n", "0\t5\n1\t-2147483648\n2\t2147483647\n"},
      {"64-bit ids, the first of them late in the file",
       graph(6, 4, "7 -2147483648\n7 2147483648\n-9223372036854775808 9223372036854775807\n"
                   "0001234567890123456789 2147483648\n"),
       "6\t4\n", "6\t4\n0\t1\n0\t2\n3\t4\n5\t2\n",
       "0\t7\n1\t-2147483648\n2\t2147483648\n3\t-9223372036854775808\n4\t9223372036854775807\n"
       "5\t1234567890123456789\n"},
      {"text after the last pair is never read, but told", graph(2, 1, "1 2\n3 # not a pair\n"), "2\t1\n",
       "2\t1\n0\t1\n", "0\t1\n1\t2\n",
       "relabel: g.txt:6: warning: text follows the 1 pair the count line declares, from this line on, and was not "
       "read: is the count line stale?\n"},
      {"no edges", graph(0, 0, ""), "0\t0\n", "0\t0\n", ""},
      {"three header lines only", "a\nb\nx y 0 z 0", "0\t0\n", "0\t0\n", ""},
      {"count line fields as the rule finds them", kHead + "# Nodes: 2junk Edges: 1 more\n" + kColumns + "4 4\n",
       "2\t1\n", "2\t1\n0\t0\n", "0\t4\n1\t0\n",
       "relabel: g.txt: warning: 1 of 2 declared nodes appear in no pair; their matching-table rows hold 0\n"},
      {"rows no pair reached", graph(5, 1, "10 20\n"), "5\t1\n", "5\t1\n0\t1\n", "0\t10\n1\t20\n2\t0\n3\t0\n4\t0\n",
       "relabel: g.txt: warning: 3 of 5 declared nodes appear in no pair; their matching-table rows hold 0\n"},
  };
  // Nothing is removed between cases, so from the second case on a run also has to replace the
  // outputs of the one before, and a longer old file must leave no remainder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir() / "g.txt", c.input);
    // The run's working directory is the test's own and the path is relative, so messages name
    // plain g.txt and both outputs land beside the input.
    ToolRun run = run_tool({"g.txt"}, dir());
    EXPECT_EQ(run.out, with_line_ends(c.out));
    EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), with_line_ends(c.edges));
    EXPECT_EQ(read_file(dir() / "matching_table_g.txt"), with_line_ends(c.table));
    EXPECT_EQ(run.exit_code, 0);
    // Only the cases with an unreached row, a line of other than two ids or text after the
    // last pair warn.
    EXPECT_EQ(run.err, with_line_ends(c.err));
  }
}

// The edge list's first line is as long as the counts make it: 8 and 7 digits, past any
// short-string buffer, need a million pairs and ten million table rows.
TEST_F(Cli, WritesCountsOfEveryLengthFirst) {
  // All pairs are the same two ids. That keeps the body at 4 MB and the expected edge lines
  // trivial, while the counts still reach 7 and 8 digits.
  std::string body;
  for (int i = 0; i < 1000000; ++i) body += "1 2\n";
  // The same plain text is written under both names. The name decides whether the outputs are
  // compressed, while the input is told by its bytes, so g.txt.gz is read as plain text and still
  // gives a gzip edge list.
  for (const char* name : {"g.txt", "g.txt.gz"}) {
    SCOPED_TRACE(name);
    write_file(dir() / name, graph(10000000, 1000000, body));
    ToolRun run = run_tool({name}, dir());
    // Standard error is shown on failure but not compared: the pairs reach 2 of the 10000000
    // declared nodes, so a warning about unreached rows is due there.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, with_line_ends("10000000\t1000000\n"));
    std::string edges = read_file(dir() / ("preprocessed_" + std::string(name)));
    if (std::string(name).ends_with(".gz")) edges = testing_gzip::gunzip(edges).text;
    const std::string head = with_line_ends("10000000\t1000000\n0\t1\n0\t1\n");
    // Comparing the start is enough here: the counts line followed directly by two edge lines
    // shows that the first line has exactly the room it needs, with no gap and nothing
    // overwritten.
    EXPECT_EQ(edges.substr(0, head.size()), head);
  }
}

TEST_F(Cli, SaysWhenLinesHoldOtherThanTwoIds) {
  // The ending shared by the error notes. The warnings word the same reason differently, after a
  // semicolon, and so are spelled out in their cases.
  const std::string why = ", and ids are taken two at a time, across lines";
  struct Case {
    const char* name;
    std::string input;
    int exit_code;
    std::string err;  // without line ends
    // Compared after exit status 0 alone, since a failing case has no edge list to read.
    std::string edges = "";  // on success
  } cases[] = {
      {"a third column, then one id too many", graph(3, 3, "10 20 1\n20 30 1\n30 10 1\n"), 1,
       "relabel: g.txt:6: id 30 is one more distinct id than the 3 nodes the count line declares; "
       "line 5 holds 3 ids" + why + "\n"},
      {"a third column of weights", graph(3, 3, "10 20 0.5\n20 30 0.5\n"), 1,
       "relabel: g.txt:5: invalid id '0.5'; it is id 3 of its line" + why + "\n"},
      {"a fault on a line of its own", graph(3, 3, "10 20\n30 40\n"), 1,
       "relabel: g.txt:6: id 40 is one more distinct id than the 3 nodes the count line declares\n"},
      {"a pair split after lines of two", graph(9, 3, "1 2\n3\n4\n5 x\n"), 1,
       "relabel: g.txt:8: invalid id 'x'; line 6 holds 1 id" + why + "\n"},
      {"a third column that happens to fit", graph(4, 3, "1 2 3\n4 1 2\n"), 0,
       "relabel: g.txt:5: warning: the first line to hold other than two ids (it holds 3); ids are taken two at a "
       "time, across lines\n",
       "4\t3\n0\t1\n2\t3\n0\t1\n"},
      {"both warnings", graph(5, 2, "1 2\n\n3\n4\n"), 0,
       "relabel: g.txt:7: warning: the first line to hold other than two ids (it holds 1); ids are taken two at a "
       "time, across lines\n"
       "relabel: g.txt: warning: 1 of 5 declared nodes appear in no pair; their matching-table rows hold 0\n",
       "5\t2\n0\t1\n2\t3\n"},
      // Only what is read counts: nothing after the last pair the count line asks for;
      // but more ids on the last pair's line, with text after it, make a third column.
      {"a third id after the last pair", graph(2, 1, "1 2 3\n"), 1,
       "relabel: g.txt:5: line 5 holds more than two ids, and text follows the 1 pair the count line declares: a "
       "third column (a weight, sign or time) is read as ids; keep the first two (cut -f1,2) and run again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir() / "g.txt", c.input);
    ToolRun run = run_tool({"g.txt"}, dir());
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, with_line_ends(c.err));
    if (c.exit_code == 0) EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), with_line_ends(c.edges));
    // Clears the way for the next case, so that it cannot pass on files left by this one.
    // fs::remove just returns false for a path that does not exist, so failing cases need no
    // branch of their own.
    fs::remove(dir() / "preprocessed_g.txt");
    fs::remove(dir() / "matching_table_g.txt");
  }
}

// Status 2 is for a wrong call, apart from the 1 of a run that fails on its input. The complaint
// goes to standard output and the usage line to standard error, so both streams are compared in
// full.
TEST_F(Cli, MissingArgumentTouchesNothing) {
  ToolRun run = run_tool({}, dir());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, with_line_ends("not enough arguments\n"));
  EXPECT_EQ(run.err, with_line_ends("usage: relabel PATH (relabel " RELABEL_VERSION "; see man relabel)\n"));
  EXPECT_TRUE(entries().empty());
}

// --help and --version are answered on standard output, touching nothing, unless a file
// of that name is there: then it is the input, as any other name.
TEST_F(Cli, AnswersHelpAndVersionUnlessAFileHasThatName) {
  // The options are std::string, not char pointers, because they are compared by value and joined
  // to a literal below.
  for (const std::string option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ToolRun run = run_tool({option}, dir());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    if (option == "--version") {
      EXPECT_EQ(run.out, with_line_ends("relabel " RELABEL_VERSION "\n"));
    } else {
      // rfind with position 0 can match only at the very start, so this checks a prefix. The rest
      // of the help text is free to change, apart from the output name looked for next.
      EXPECT_EQ(run.out.rfind("usage: relabel PATH (relabel " RELABEL_VERSION ")", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("matching_table_PATH"), std::string::npos) << run.out;
    }
    // Checked before the file is planted below, as afterwards the directory is no longer empty.
    EXPECT_TRUE(entries().empty());

    // Now the option is also the name of an existing file, and the same argument must be
    // relabelled as any path would be, with its dashes kept in the output names.
    write_file(dir() / option, graph(2, 1, "1 2\n"));
    run = run_tool({option}, dir());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, with_line_ends("2\t1\n"));
    EXPECT_EQ(read_file(dir() / ("matching_table_" + option)), with_line_ends("0\t1\n1\t2\n"));
    // The next option must start from an empty directory, or its check that nothing was touched
    // would find this round's input and outputs.
    fs::remove_all(dir());
    fs::create_directory(dir());
  }
}

// `relabel *.txt`: the first file is relabelled, and a warning says what was not.
TEST_F(Cli, WarnsOfArgumentsAfterThePath) {
  // The other arguments name no existing file, and the run still succeeds: they are counted for
  // the warning, not opened.
  write_file(dir() / "g.txt", graph(2, 1, "1 2\n"));
  ToolRun run = run_tool({"g.txt", "other.txt", "--flag"}, dir());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, with_line_ends("relabel: warning: 2 more arguments ignored: relabel reads one file per run (for f "
                                    "in FILES; do relabel \"$f\"; done)\n"));
  // Comparing the whole set of names also shows that no output was made for the ignored arguments
  // and that no temporary file stayed behind.
  EXPECT_EQ(entries(), (std::set<std::string>{"g.txt", "preprocessed_g.txt", "matching_table_g.txt"}));
}

// The mistakes of a first hour with published edge lists: each fails with the fix, or
// passes with a warning that says what was not read; never silently with another graph.
// Each as a plain file and as gzip.
TEST_F(Cli, AnswersANewcomersMistakesWithTheirFix) {
  const std::string third_column = ", and text follows the 4 pairs the count line declares: a third column (a "
                                   "weight, sign or time) is read as ids; keep the first two (cut -f1,2) and run again\n";
  struct Case {
    const char* name;
    std::string input;
    int exit_code;
    std::string err;  // after "relabel: g.txt"
  } cases[] = {
      {"a sign column", graph(5, 4, "1\t2\t1\n2\t1\t-1\n3\t1\t1\n4\t5\t-1\n"), 1, ":5: line 5 holds 3 ids" + third_column},
      {"a weight column", graph(9, 4, "1 2 7\n2 3 1\n3 4 2\n4 5 5\n"), 1, ":5: line 5 holds 3 ids" + third_column},
      {"a time column and a sign", graph(9, 4, "1 2 1 1217567877\n2 3 -1 1217567878\n3 1 1 1217567879\n"), 1,
       ":5: line 5 holds 4 ids" + third_column},
      {"a thousands separator", kHead + "# Nodes: 1005 Edges: 25,571\n#\n1 2\n", 1,
       ":3: edge count has a separator in its digits: '25,571'; write it as 25571\n"},
      {"a stale count", graph(9, 2, "1 2\n2 3\n3 4\n\n"), 0,
       ":7: warning: text follows the 2 pairs the count line declares, from this line on, and was not read: is the "
       "count line stale?\nrelabel: g.txt: warning: 6 of 9 declared nodes appear in no pair; their matching-table rows "
       "hold 0\n"},
      {"a stale count, blank lines first", graph(3, 2, "1 2\n2 3\n\n \n\t3 1\n"), 0,
       ":9: warning: text follows the 2 pairs the count line declares, from this line on, and was not read: is the "
       "count line stale?\n"},
      {"only blanks after the last pair", graph(3, 2, "1 2\n2 3\n \r\n\n\t"), 0, ""},
      {"pairs across lines, ending at the last", graph(3, 2, "1\n2 2\n3\n"), 0,
       ":5: warning: the first line to hold other than two ids (it holds 1); ids are taken two at a time, across "
       "lines\n"},
      {"no header", "10 20\n20 30\n30 10\n40 10\n", 1,
       ":3: no count line: line 3 holds only ids, '30 10'; the four header lines seem missing (the third declares the "
       "counts: # Nodes: N Edges: E)\n"},
  };
  for (const Case& c : cases) {
    for (const bool packed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (packed ? ", gzip" : ""));
      // The name stays g.txt for the gzip input too, so the compression has to be found from the
      // bytes. The same messages are expected, with line numbers counted in the decompressed text.
      write_file(dir() / "g.txt", packed ? testing_gzip::gzip_member(c.input) : c.input);
      ToolRun run = run_tool({"g.txt"}, dir());
      EXPECT_EQ(run.exit_code, c.exit_code);
      // The prefix is added once, in front. A case with two messages therefore spells out the
      // prefix of the second inside its own text.
      EXPECT_EQ(run.err, with_line_ends(c.err.empty() ? "" : "relabel: g.txt" + c.err));
      // A failure must leave no edge list, while a mere warning must not prevent one.
      EXPECT_EQ(fs::exists(dir() / "preprocessed_g.txt"), c.exit_code == 0);
      fs::remove(dir() / "preprocessed_g.txt");
      fs::remove(dir() / "matching_table_g.txt");
    }
  }
}

// Names a newcomer tries as options, when no file has that name: a hint with the error.
TEST_F(Cli, HintsAtHelpForNamesLikeOptions) {
  struct Case {
    const char* path;
    std::string hint;
  } cases[] = {
      {"-h", " (for help: relabel --help)"},
      {"-help", " (for help: relabel --help)"},
      {"-", " (relabel reads a named file, not standard input: for a pipe, give it a FIFO)"},
  };
  // No file of these names exists in the test's directory, which is what brings out the hint; with
  // such a file the name would be an ordinary input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ToolRun run = run_tool({c.path}, dir());
    expect_one_error_line(run, std::string("relabel: ") + c.path + ": cannot open: ", "");
    // The hint must come last, after the reason for the failed open, so it is matched as the
    // message's ending.
    EXPECT_TRUE(run.err.ends_with(with_line_ends(c.hint + "\n"))) << run.err;
    EXPECT_TRUE(entries().empty());
  }
}

// The prefix goes before the path, not before the file name: data/g.txt gives
// preprocessed_data/g.txt, in a directory beside data and not inside it.
TEST_F(Cli, OutputNamesPrefixTheWholePath) {
  fs::create_directory(dir() / "data");
  write_file(dir() / "data" / "g.txt", graph(2, 1, "1 2\n"));
  // Both directories must exist before the run, since the tool does not make them; without them it
  // fails as the next test expects.
  fs::create_directory(dir() / "preprocessed_data");
  fs::create_directory(dir() / "matching_table_data");
  ToolRun run = run_tool({"data/g.txt"}, dir());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir() / "preprocessed_data" / "g.txt"), with_line_ends("2\t1\n0\t1\n"));
  EXPECT_EQ(read_file(dir() / "matching_table_data" / "g.txt"), with_line_ends("0\t1\n1\t2\n"));
}

// The directories the outputs need, when missing, are named once each, as the path needs
// them, with two ways that work: running beside the input, or making exactly those.
TEST_F(Cli, NamesEveryMissingOutputDirectoryWithItsFix) {
  // The part of the message shared by all the cases. What follows it varies: the directories that
  // are missing, then the commands that help.
  const std::string no_such = "cannot create: No such file or directory (the prefix goes before the whole path, so "
                              "the outputs need ";
  const std::string absolute = (dir() / "data").string();
  struct Case {
    const char* name;
    std::string path;
    // Holds directories for the input as well as for the outputs. The expected message must name
    // just those output directories that are still missing after these are made.
    std::vector<std::string> directories;  // made before the run
    std::string err;                        // the whole message, without its line end
  } cases[] = {
      {"both outputs' directories", "data/g.txt", {},
       "relabel: preprocessed_data/g.txt: " + no_such +
           "the directories preprocessed_data and matching_table_data: cd data && relabel g.txt, or mkdir -p "
           "preprocessed_data matching_table_data)"},
      {"the table's directory", "data/g.txt", {"preprocessed_data"},
       "relabel: matching_table_data/g.txt: " + no_such +
           "the directory matching_table_data: cd data && relabel g.txt, or mkdir -p matching_table_data)"},
      {"a deeper path", "data/sub/g.txt", {"data/sub"},
       "relabel: preprocessed_data/sub/g.txt: " + no_such +
           "the directories preprocessed_data/sub and matching_table_data/sub: cd data/sub && relabel g.txt, or "
           "mkdir -p preprocessed_data/sub matching_table_data/sub)"},
      {"a directory below the prefixed one", "data/sub/g.txt", {"data/sub", "preprocessed_data", "matching_table_data"},
       "relabel: preprocessed_data/sub/g.txt: " + no_such +
           "the directories preprocessed_data/sub and matching_table_data/sub: cd data/sub && relabel g.txt, or "
           "mkdir -p preprocessed_data/sub matching_table_data/sub)"},
      {"a path from ./", "./data/g.txt", {},
       "relabel: preprocessed_./data/g.txt: " + no_such +
           "the directories preprocessed_./data and matching_table_./data: cd ./data && relabel g.txt, or mkdir -p "
           "preprocessed_./data matching_table_./data)"},
      {"a name with a space", "data/my g.txt", {},
       "relabel: 'preprocessed_data/my g.txt': " + no_such +
           "the directories preprocessed_data and matching_table_data: cd data && relabel 'my g.txt', or mkdir -p "
           "preprocessed_data matching_table_data)"},
  };
  fs::create_directory(dir() / "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // create_directories makes parents too and accepts a directory that is already there, as
    // data/sub is when the second case that needs it comes round.
    for (const std::string& d : c.directories) fs::create_directories(dir() / d);
    write_file(dir() / c.path, graph(2, 1, "1 2\n"));
    ToolRun run = run_tool({c.path}, dir());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, with_line_ends(c.err + "\n"));
    EXPECT_EQ(run.out, "");
    // Output directories must not outlive their case. The ones made for "a directory below the
    // prefixed one" would otherwise let "a name with a space" succeed. The input's own directories
    // may stay.
    for (const std::string& d : c.directories)
      if (d.starts_with("preprocessed_") || d.starts_with("matching_table_")) fs::remove_all(dir() / d);
  }
  // A path up from the working directory: the prefix makes a directory named
  // preprocessed_.. here.
  fs::create_directory(dir() / "work");
  // Reads the data/g.txt that the loop wrote, from a sibling directory. The advice has to keep the
  // ../ in both commands, since both are meant to be typed in the working directory.
  ToolRun up = run_tool({"../data/g.txt"}, dir() / "work");
  EXPECT_EQ(up.err, with_line_ends("relabel: preprocessed_../data/g.txt: " + no_such +
                                   "the directories preprocessed_../data and matching_table_../data: cd ../data && "
                                   "relabel g.txt, or mkdir -p preprocessed_../data matching_table_../data)\n"));
  // The rest relies on absolute paths that begin with a slash and on /dev/stdin.
  if (testing_windows_build()) return;
  // An absolute path: the prefixed path starts in the working directory.
  ToolRun run = run_tool({absolute + "/g.txt"}, dir());
  // Plain line feeds are compared from here on, as a Windows build has already returned.
  EXPECT_EQ(run.err, "relabel: preprocessed_" + absolute + "/g.txt: " + no_such + "the directories preprocessed_" +
                         absolute + " and matching_table_" + absolute + ": cd " + absolute +
                         " && relabel g.txt, or mkdir -p preprocessed_" + absolute + " matching_table_" + absolute +
                         ")\n");
  // /dev/stdin, here a file: never advised to run from inside /dev.
  ToolLimits from_file;
  // The input can be opened and read, so the missing output directories are the only thing left to
  // fail on.
  from_file.standard_input = dir() / "data" / "g.txt";
  run = run_tool({"/dev/stdin"}, dir(), from_file);
  EXPECT_EQ(run.err, "relabel: preprocessed_/dev/stdin: " + no_such +
                         "the directories preprocessed_/dev and matching_table_/dev: mkdir -p preprocessed_/dev "
                         "matching_table_/dev)\n");
}

// An input that cannot be opened and one that opens but cannot be read, such as a directory, must
// both fail before any output is begun.
TEST_F(Cli, UnreadableInputCreatesNothing) {
  fs::create_directory(dir() / "folder");
  // The start must match exactly, while the system's own wording is looked for by a fragment.
  struct Case {
    std::string path, start, fragment;
  } cases[] = {
      {"absent.txt", "relabel: absent.txt: cannot open: ", "No such file"},
      {"", "relabel: '': cannot open: ", "No such file"},
      // Windows refuses to open a directory at all.
      testing_windows_build() ? Case{"folder", "relabel: folder: cannot open: ", "Permission denied"}
                              : Case{"folder", "relabel: folder: read error: ", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ToolRun run = run_tool({c.path}, dir());
    expect_one_error_line(run, c.start, c.fragment);
    EXPECT_EQ(run.out, "");
    // The folder is the test's own; a leftover output or temporary file would show as a further
    // name.
    EXPECT_EQ(entries(), (std::set<std::string>{"folder"}));
  }
}

TEST_F(Cli, BadInputFailsAndKeepsEarlierOutputs) {
  struct Case {
    // The ids out of range sit one past either end of int64_t, or at 18446744073709551616, which
    // is 2^64 and would wrap round to 0 in 64-bit arithmetic. The input with a zero byte gives its
    // length, 6, to std::string, because a plain literal would be cut at that byte; the message
    // shows it escaped as \x00.
    std::string input, message;
  } cases[] = {
      {"# a\n# b\n", "relabel: g.txt: no count line: the input has only 2 lines"},
      {"", "relabel: g.txt: the input is empty"},
      {kHead + "# Nodes:\t3\tEdges:\t3\n", "relabel: g.txt:3: node count has no digits: 'Nodes:\\t3\\tEdges:\\t3'"},
      {kHead + " # Nodes: 3 Edges: 3\n", "relabel: g.txt:3: node count has no digits: 'Nodes:'"},
      {kHead + "# Nodes: 3\n", "relabel: g.txt:3: no edge count after the node count"},
      {kHead + "# Nodes: 3 Edges:\n", "relabel: g.txt:3: edge count has no digits: 'Edges:'"},
      {kHead + "# Nodes: -3 Edges: 3\n", "relabel: g.txt:3: node count is negative: '-3'"},
      {kHead + "# Nodes: 3 Edges: 2147483648\n", "relabel: g.txt:3: edge count is out of range: '2147483648'"},
      {graph(3, 2, "1 2\n2 12abc\n"), "relabel: g.txt:6: invalid id '12abc'"},
      {graph(3, 2, "1 2\n\n# 3\n"), "relabel: g.txt:7: invalid id '#'"},
      {graph(3, 1, std::string("1 2\0003\n", 6)), "relabel: g.txt:5: invalid id '2\\x003'"},
      {graph(3, 1, "1 9223372036854775808\n"), "relabel: g.txt:5: id out of 64-bit range '9223372036854775808'"},
      {graph(3, 1, "-9223372036854775809 1\n"), "relabel: g.txt:5: id out of 64-bit range '-9223372036854775809'"},
      {graph(3, 2, "1 2\n3 000000099999999999999999999\n"),
       "relabel: g.txt:6: id out of 64-bit range '99999999999999999999' (after 7 leading zeros)"},
      {graph(3, 1, "-" + std::string(60, '0') + "18446744073709551616 1\n"),
       "relabel: g.txt:5: id out of 64-bit range '-18446744073709551616' (after 60 leading zeros)"},
      {graph(3, 1, "1 +012345678901234567890\n"),
       "relabel: g.txt:5: id out of 64-bit range '+12345678901234567890' (after 1 leading zero)"},
      {graph(3, 3, "1 2\n2 3\n"), "relabel: g.txt: the count line declares 3 edges, but the input holds only 2 complete pairs"},
      {graph(3, 3, "1 2\n2 3\n3"), "relabel: g.txt: the count line declares 3 edges, but the input holds only 2 complete pairs; "
                                  "line 7 holds 1 id, and ids are taken two at a time, across lines"},
      // A third column leaves too few pairs as often as a bad one: the note says why.
      {graph(5, 4, "1 2 5\n2 3 7\n"), "relabel: g.txt: the count line declares 4 edges, but the input holds only 3 complete "
                                       "pairs; line 5 holds 3 ids, and ids are taken two at a time, across lines"},
      {graph(3, 1, ""), "relabel: g.txt: the count line declares 1 edge, but the input holds only 0 complete pairs"},
      {graph(3, 1, "\n \t\r\n"), "relabel: g.txt: the count line declares 1 edge, but the input holds only 0 complete pairs"},
      {graph(2, 2, "10 20\n\n20 30\n"), "relabel: g.txt:7: id 30 is one more distinct id than the 2 nodes the count line declares"},
      {graph(0, 1, "5 5\n"), "relabel: g.txt:5: id 5 is one more distinct id than the 0 nodes the count line declares"},
      // The first fault in the file is reported, whatever follows it in the same block.
      {graph(1, 2, "1 2\n3 x\n"), "relabel: g.txt:5: id 2 is one more distinct id than the 1 node the count line declares"},
      {graph(1, 2, "1 2\n3 x"), "relabel: g.txt:5: id 2 is one more distinct id than the 1 node the count line declares"},
      {graph(3, 3, "1 x\n2 3\n"), "relabel: g.txt:5: invalid id 'x'"},
      {graph(2, 3, "1 2\n3"), "relabel: g.txt:6: id 3 is one more distinct id than the 2 nodes the count line declares"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Planted anew for each case, before the run, so that damage done by one case cannot be blamed
    // on the next.
    plant_earlier_outputs();
    write_file(dir() / "g.txt", c.input);
    ToolRun run = run_tool({"g.txt"}, dir());
    EXPECT_EQ(run.exit_code, 1);
    // Equality on the whole of standard error also rules out a second message after the first
    // fault.
    EXPECT_EQ(run.err, with_line_ends(c.message + "\n"));
    expect_earlier_outputs_untouched();
  }
}

// One output exists beforehand and the other does not, so a single run shows both rules.
TEST_F(Cli, NewFilesFollowTheUmaskReplacedOnesKeepTheirPermissions) {
  if (testing_windows_build()) GTEST_SKIP() << "Windows has no umask";
  write_file(dir() / "g.txt", graph(2, 1, "1 2\n"));
  write_file(dir() / "preprocessed_g.txt", "earlier edges\n");
  // 0600 differs from the 0640 a new file gets under the umask set below, so the check can tell
  // kept permissions from fresh ones.
  fs::permissions(dir() / "preprocessed_g.txt", fs::perms(0600));
  ToolLimits limits;
  // A new file asks for 0666, and taking away the bits of 027 leaves 0640, the mode expected of
  // the matching table.
  limits.umask = 027;
  ToolRun run = run_tool({"g.txt"}, dir(), limits);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"preprocessed_g.txt", 0600}, {"matching_table_g.txt", 0640}};
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((dir() / c.name).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
}

// With a FIFO the test decides when the input goes on, so it can look at standard output while the
// tool has the header and no pair yet.
TEST_F(Cli, EchoesTheCountsBeforeReadingAnyPair) {
  if (testing_windows_build()) GTEST_SKIP() << "needs a FIFO";
  ASSERT_EQ(::mkfifo((dir() / "g.txt").c_str(), 0600), 0);
  testing_files::TempDir capture;
  // Started without waiting for its end, as the tool cannot finish before the test has written the
  // pairs. Its output goes to files in a separate directory, which can be read while it runs.
  pid_t pid = start_tool({"g.txt"}, dir(), capture.path() / "out", capture.path() / "err");
  // Opening a FIFO for writing blocks until a reader has opened it, so the tool must already be
  // started. Once this returns, the tool has its input open.
  int fifo = ::open((dir() / "g.txt").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  // An empty body gives the four header lines alone, counts included.
  std::string head = graph(2, 1, "");
  ASSERT_EQ(::write(fifo, head.data(), head.size()), ssize_t(head.size()));
  // The tool now waits for pairs; its echo must already be out.
  std::string echo;
  // Polls every 10 ms for at most 500 rounds, about 5 seconds, so an echo held back until the
  // pairs arrive fails the comparison below and does not hang the test here.
  for (int i = 0; i < 500 && echo.empty(); ++i) {
    ::usleep(10000);
    echo = read_file(capture.path() / "out");
  }
  EXPECT_EQ(echo, with_line_ends("2\t1\n"));
  // The one declared pair, sent after the echo was seen. Closing the FIFO then gives the tool its
  // end of input, without which it could go on waiting.
  ASSERT_EQ(::write(fifo, "1 2\n", 4), 4);
  ::close(fifo);
  ToolRun run;
  // Must come before the checks below: the exit status and the finished edge list exist only once
  // the tool has ended.
  wait_tool(pid, run);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(capture.path() / "err"), "");
  EXPECT_EQ(read_file(dir() / "preprocessed_g.txt"), with_line_ends("2\t1\n0\t1\n"));
}

}  // namespace
