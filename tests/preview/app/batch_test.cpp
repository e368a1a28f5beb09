// A batch without the module: the manifest's lines, the shards, the plan of
// each job, and the batch's loop on a runner that stands in for the
// session: a failing job isolated, a result line per job, the exit code,
// and a cancel that leaves the later jobs unstarted.
#include "app/Batch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlanTesting.h"
#include "app/AppError.h"
#include "app/Cancel.h"
#include "app/Plan.h"
#include "limits/Limits.h"
#include "nlohmann/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velquin::preview;
using nlohmann::json;

using plan_testing::Parse;
using plan_testing::Refusal;

// A manifest in a fresh folder, removed at the end of the test.
class Manifest {
 public:
  // The counter gives each manifest of this process its own folder. It starts again at 0 in the
  // next process, so a folder left by an earlier run is removed before this one is created.
  explicit Manifest(const std::string& text) {
    static int counter = 0;
    folder_ = fs::temp_directory_path() / ("velquin-batch-test-" + std::to_string(counter++));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // batch opens it. Binary mode keeps line ends such as "\r\n" exactly as the test wrote them.
    std::ofstream(path(), std::ios::binary) << text;
  }
  ~Manifest() {
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path path() const { return folder_ / "jobs.jsonl"; }

 private:
  fs::path folder_;
};

// A batch run on a stand-in for the session: what it printed and returned.
struct BatchRun {
  int code = 0;
  // One parsed object per line printed, in print order; a job that never reached the runner can
  // have an entry here and none in ran.
  std::vector<json> results;
  std::vector<std::string> ran;  // each job's -o, in the order run
};

// The stand-in: a job fails as its output's name says ("input.png" as an
// unreadable mesh, "oom.png" out of memory, "throw.png" with another
// exception, "cancel.png" cancelled), else it "writes" its output.
BatchRun RunOn(const Manifest& manifest, const std::vector<std::string>& options = {}) {
  BatchRun run;
  // The options pass through the same Parse as a command line, so a test's --shard is parsed and
  // checked before RunBatch sees the plan.
  std::vector<std::string> args = {"--batch", manifest.path().string()};
  args.insert(args.end(), options.begin(), options.end());
  const RunPlan plan = Parse(args);
  FILE* results = std::tmpfile();
  run.code = RunBatch(
      plan,
      [&](const RunPlan& job, std::vector<std::string>& summary, std::vector<std::string>& outputs) {
        // Recorded before any throw, so ran also holds the jobs that fail or cancel. A name
        // missing from it means the runner was never called for that job.
        run.ran.push_back(job.output);
        if (job.output == "input.png") throw AppError(kExitInput, "cannot read the mesh");
        if (job.output == "oom.png") throw std::bad_alloc();
        if (job.output == "throw.png") throw std::runtime_error("lost");
        if (job.output == "cancel.png") throw CancelError();
        if (job.output == "warn.png") Warn("look at " + job.output);
        // Set only once no exception was thrown, so a failing job hands back no outputs and no
        // summary.
        outputs = {job.output};
        summary = {job.output + ": done"};
        return 0;
      },
      results);
  // A stream open for both writing and reading needs a reposition between the two; this one also
  // goes back to the first result.
  std::rewind(results);
  std::string line;
  for (int c = std::fgetc(results); c != EOF; c = std::fgetc(results)) {
    // A result counts only once its newline is read. A last line without one would be dropped, and
    // the tests that check the number of results would then fail.
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    // Parsing throws on a malformed line, so text in the results that is not JSON fails the test
    // here.
    run.results.push_back(json::parse(line));
    line.clear();
  }
  std::fclose(results);
  return run;
}

// The name is pasted in without JSON escaping, so it must hold no quotes or backslashes.
std::string JobLineFor(const std::string& output) { return "{\"args\": [\"-o\", \"" + output + "\"]}\n"; }

TEST(Batch, ShardTakesKOfNOrRefuses) {
  struct Row {
    std::string text;
    int k, n;  // 0: refused
  };
  const Row rows[] = {{"1/1", 1, 1},  {"2/3", 2, 3},  {"3/3", 3, 3},   {"10/12", 10, 12},
                      {"0/3", 0, 0},  {"4/3", 0, 0},  {"1/0", 0, 0},   {"a/b", 0, 0},
                      {"1/", 0, 0},   {"/2", 0, 0},   {"1/2/3", 0, 0}, {" 1/2", 0, 0},
                      {"-1/2", 0, 0}, {"1/2x", 0, 0}, {"2", 0, 0},     {"1/99999999999", 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Refusal runs the lambda and gives back the exit code and message of what it threw, or code 0
    // if it was accepted. The expectations inside the lambda count only for accepted rows.
    const auto [code, message] = Refusal([&] {
      const Shard shard = ParseShard(row.text);
      EXPECT_EQ(shard.k, row.k);
      EXPECT_EQ(shard.n, row.n);
    });
    if (row.k == 0) {
      EXPECT_EQ(code, kExitUsage);
      EXPECT_EQ(message, "--shard takes K/N, whole numbers with 1 <= K <= N, not '" + row.text + "'");
    } else {
      EXPECT_EQ(code, 0) << message;
    }
  }
}

// Across K = 1..N the shards run every job once, blank lines are no jobs,
// and each result names the job's number and its line.
TEST(Batch, ShardsAreDisjointAndComplete) {
  std::string text;
  std::map<size_t, size_t> lineOfJob;
  size_t line = 0, jobs = 0;
  for (int i = 0; i < 11; ++i) {
    // Both the append and ++line belong to the if. Blank lines come before jobs 1, 5 and 9, the
    // one before job 5 holding a space, a tab and a carriage return, so 11 jobs fill 14 lines.
    if (i % 4 == 1) text += (i % 8 == 1 ? "\n" : " \t\r\n"), ++line;
    text += JobLineFor("j" + std::to_string(jobs) + ".png");
    lineOfJob[jobs++] = ++line;
  }
  const Manifest manifest(text);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE("N = " + std::to_string(n));
    // A multiset, so that a job run by two shards is counted twice instead of being merged into
    // one entry.
    std::multiset<size_t> seen;
    for (int k = 1; k <= n; ++k) {
      const BatchRun run = RunOn(manifest, {"--shard", std::to_string(k) + "/" + std::to_string(n)});
      EXPECT_EQ(run.code, 0);
      ASSERT_EQ(run.results.size(), run.ran.size());
      for (size_t i = 0; i < run.results.size(); ++i) {
        const size_t job = run.results[i]["job"];
        // Shards deal the jobs out in turn: 2/3 takes jobs 1, 4, 7 and 10.
        EXPECT_EQ(job % n, static_cast<size_t>(k - 1));
        EXPECT_EQ(run.results[i]["line"], lineOfJob[job]);
        EXPECT_EQ(run.ran[i], "j" + std::to_string(job) + ".png");
        seen.insert(job);
      }
    }
    // With 11 entries in total and one for each job number, no job is missing and none is run
    // twice.
    EXPECT_EQ(seen.size(), jobs);
    for (size_t job = 0; job < jobs; ++job) EXPECT_EQ(seen.count(job), 1u) << job;
  }
}

TEST(Batch, JobLinesGiveTheArguments) {
  struct Row {
    std::string line;
    std::vector<std::string> args;
    // Kept as JSON text, so a string id still has its quotes and a number has none.
    std::string id;
    std::string error;  // empty: accepted
  };
  // The mesh comes first, then args, then -o with the output, whatever the order of the keys. The
  // byte 0xff is not valid UTF-8, so its row fails as JSON. The last row nests 100000 arrays and
  // is valid JSON, so it is refused for not being an object.
  const Row rows[] = {
      {R"({"args": ["m.obj", "--bake-uv", "-o", "b.exr"]})", {"m.obj", "--bake-uv", "-o", "b.exr"}, "", ""},
      {R"({"mesh": "m.obj", "output": "b.exr", "args": ["--bake-uv"], "id": "rock"})",
       {"m.obj", "--bake-uv", "-o", "b.exr"},
       "\"rock\"",
       ""},
      {R"({"output": "x.png", "id": 12})", {"-o", "x.png"}, "12", ""},
      {R"({})", {}, "", ""},
      {R"({"args": ["t\u00ebst.obj"]})", {"t\xc3\xabst.obj"}, "", ""},
      {"not json", {}, "", "the line is not JSON: "},
      {R"(["m.obj"])", {}, "", "the line is not a JSON object"},
      {R"({"args": "m.obj"})", {}, "", "\"args\" must be a list of strings"},
      {R"({"args": ["m.obj", 3]})", {}, "", "\"args\" must be a string"},
      {R"({"mesh": ["m.obj"]})", {}, "", "\"mesh\" must be a string"},
      {R"({"id": {"a": 1}})", {}, "", "\"id\" must be a string or a number"},
      {R"({"arg": ["m.obj"]})", {}, "", "unknown key \"arg\" (a job has args, mesh, output and id)"},
      {"{\"args\": [\"\xff\"]}", {}, "", "the line is not JSON: "},
      {std::string(100000, '[') + std::string(100000, ']'), {}, "", "the line is not a JSON object"},
  };
  for (const Row& row : rows) {
    // Cut short because the last row's line is 200000 characters long.
    SCOPED_TRACE(row.line.substr(0, 60));
    const auto [code, message] = Refusal([&] {
      const JobLine job = ParseJobLine(row.line);
      EXPECT_EQ(job.args, row.args);
      EXPECT_EQ(job.id, row.id);
    });
    if (row.error.empty()) {
      EXPECT_EQ(code, 0) << message;
    } else {
      EXPECT_EQ(code, kExitUsage);
      // Searching backwards from position 0 can match only at the start, so this tests a prefix
      // and leaves the parser's own detail after it free to vary.
      EXPECT_EQ(message.rfind(row.error, 0), 0u) << message;
    }
  }
}

TEST(Batch, AJobTakesTheBatchsModuleAndThreadsAndNoBatchOptions) {
  const RunPlan batch = Parse({"--batch", "m.jsonl", "--module", "v.dlt", "--threads", "3"});
  RunPlan job = JobPlan(batch, {"m.obj", "-o", "a.png"});
  EXPECT_EQ(job.module, "v.dlt");
  EXPECT_EQ(job.threads, 3);
  EXPECT_EQ(job.mesh, "m.obj");
  // A job's own --threads wins over the batch's 3, whereas its own --module is refused below.
  job = JobPlan(batch, {"m.obj", "--threads", "5"});
  EXPECT_EQ(job.threads, 5);
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {{"--module", "w.dlt"}, "--module goes on the batch's command line"},
      {{"--batch", "n.jsonl"}, "a job cannot run a batch"},
      {{"--pick", "1,1"}, "--pick does not go in a job"},
      {{"--help"}, "--help does not go in a job"},
      {{"--width", "0"}, "--width: Value 0 not in range"},
      {{"--bogus"}, "unknown option --bogus (--help lists the options)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const auto [code, message] = Refusal([&] { JobPlan(batch, row.args); });
    EXPECT_EQ(code, kExitUsage);
    EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
  }
}

// Jobs that fail, whatever the failure, are reported with the exit code a
// single run would end with, and every other job still runs.
TEST(Batch, AFailingJobIsIsolatedAndReported) {
  // Eight lines and no blank ones, so job i is on line i + 1. The overlong line ends in x so that
  // it is not all blanks, and the job after it shows that reading resumes at the next line.
  const Manifest manifest(JobLineFor("a.png") + JobLineFor("input.png") + "{\"args\": [\"--bogus\"]}\n" +
                          JobLineFor("oom.png") + "[1]\n" + JobLineFor("throw.png") +
                          std::string(velquin::limits::kMaxManifestLineBytes + 10, ' ') + "x\n" +
                          JobLineFor("b.png"));
  const BatchRun run = RunOn(manifest);
  EXPECT_EQ(run.code, kExitBatch);
  // Five of the eight: the lines with a bad option, a JSON array and too much text are refused
  // before the runner is called.
  EXPECT_EQ(run.ran, (std::vector<std::string>{"a.png", "input.png", "oom.png", "throw.png", "b.png"}));
  struct Expected {
    int exit;
    std::string error;  // empty: none
  };
  const Expected expected[] = {
      {0, ""},
      {kExitInput, "cannot read the mesh"},
      {kExitUsage, "unknown option --bogus (--help lists the options)"},
      {kExitRender, "render failed: out of memory"},
      {kExitUsage, "the line is not a JSON object"},
      {kExitRender, "render failed: lost"},
      {kExitUsage, "the line is longer than the limit of 1 MiB"},
      {0, ""},
  };
  ASSERT_EQ(run.results.size(), std::size(expected));
  for (size_t i = 0; i < run.results.size(); ++i) {
    const json& r = run.results[i];
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["job"], i);
    EXPECT_EQ(r["line"], i + 1);
    // True even for the three lines that never reached the runner; false is kept for jobs left
    // over after a cancel.
    EXPECT_EQ(r["started"], true);
    EXPECT_EQ(r["exit"], expected[i].exit);
    EXPECT_GE(r["seconds"].get<double>(), 0.0);
    if (expected[i].error.empty()) {
      EXPECT_TRUE(r["error"].is_null());
      EXPECT_EQ(r["outputs"].size(), 1u);
      EXPECT_EQ(r["summary"].size(), 1u);
    } else {
      EXPECT_EQ(r["error"].get<std::string>().rfind(expected[i].error, 0), 0u);
      EXPECT_TRUE(r["outputs"].empty());
    }
  }
}

TEST(Batch, ExitCodeSaysWhetherEveryJobSucceeded) {
  struct Row {
    std::vector<std::string> outputs;
    int code;
  };
  // An empty manifest is a success. A cancel gives kExitRender for the whole batch, not the
  // kExitBatch that an ordinary failed job gives.
  const Row rows[] = {
      {{"a.png", "b.png"}, 0},
      {{}, 0},
      {{"a.png", "input.png"}, kExitBatch},
      {{"input.png"}, kExitBatch},
      {{"a.png", "cancel.png", "b.png"}, kExitRender},
  };
  for (const Row& row : rows) {
    std::string text;
    for (const std::string& o : row.outputs) text += JobLineFor(o);
    SCOPED_TRACE(text);
    const Manifest manifest(text);
    EXPECT_EQ(RunOn(manifest).code, row.code);
  }
}

// A job's warnings go with its result, and only with its own.
TEST(Batch, EachResultHoldsItsJobsWarnings) {
  // The warning job sits between two quiet ones, so a warning that leaked into the result before
  // or after it would show.
  const Manifest manifest(JobLineFor("a.png") + JobLineFor("warn.png") + JobLineFor("b.png"));
  const BatchRun run = RunOn(manifest);
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_EQ(run.results[0]["warnings"], json::array());
  EXPECT_EQ(run.results[1]["warnings"], json::array({"look at warn.png"}));
  EXPECT_EQ(run.results[2]["warnings"], json::array());
}

// A cancelled job ends the batch: it is reported cancelled, the later jobs
// of the shard are reported and not started.
TEST(Batch, ACancelLeavesLaterJobsUnstarted) {
  const Manifest manifest(JobLineFor("a.png") + JobLineFor("cancel.png") + JobLineFor("b.png") +
                          JobLineFor("c.png") + JobLineFor("d.png"));
  // Shard 1/1 takes all five jobs, so a result's index is also its job number.
  const BatchRun run = RunOn(manifest, {"--shard", "1/1"});
  EXPECT_EQ(run.code, kExitRender);
  EXPECT_EQ(run.ran, (std::vector<std::string>{"a.png", "cancel.png"}));
  // Five results although two jobs ran: the jobs after the cancel still get a line each, so a
  // reader of the results can account for the whole shard.
  ASSERT_EQ(run.results.size(), 5u);
  EXPECT_EQ(run.results[0]["exit"], 0);
  EXPECT_EQ(run.results[1]["exit"], kExitRender);
  EXPECT_EQ(run.results[1]["error"], "cancelled; nothing was written");
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(run.results[i]["job"], i);
    EXPECT_EQ(run.results[i]["started"], false);
    EXPECT_EQ(run.results[i]["exit"], kExitRender);
    EXPECT_EQ(run.results[i]["error"], "not started: the batch was cancelled");
  }
}

TEST(Batch, ABatchThatCannotRunIsRefusedWhole) {
  // The manifest holds a job that could run, so a batch that began before refusing would reach the
  // runner and fail the test.
  const Manifest manifest(JobLineFor("a.png"));
  const std::string path = manifest.path().string();
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Row rows[] = {
      {{"--batch", path, "-o", "x.png"},
       kExitUsage,
       "--batch takes only --shard, --module and --threads; --output"},
      {{"--batch", path, "m.obj"}, kExitUsage, "--batch takes only --shard, --module and --threads; mesh"},
      {{"--batch", path, "--shard", "3/2"}, kExitUsage, "--shard takes K/N"},
      {{"--batch", path + ".missing"}, kExitInput, "cannot read the manifest " + path + ".missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const auto [code, message] = Refusal([&] {
      // Parse is called inside the lambda too, so a refusal is caught whether it comes from
      // parsing the options or from RunBatch.
      RunBatch(Parse(row.args), [](const RunPlan&, std::vector<std::string>&, std::vector<std::string>&) {
        ADD_FAILURE() << "a job ran";
        return 0;
      });
    });
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
  }
}

}  // namespace
