// velquin-preview --batch end to end: a batch writes what single runs of
// its jobs write, a failing job is isolated, each job has a result line,
// the shards of a manifest run each job once, and a cancel cleans up the
// job under way and starts no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunPreview.h"
#include "nlohmann/json.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using preview_test::GridObj;
using preview_test::QuadsObj;
using preview_test::RunPreview;
using preview_test::RunResult;
using preview_test::Workspace;

// A manifest line for the arguments.
std::string Job(const std::vector<std::string>& args) { return json{{"args", args}}.dump() + "\n"; }

// The result lines on a batch's stdout.
std::vector<json> Results(const RunResult& r) {
  std::vector<json> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(json::parse(line));
  }
  return lines;
}

std::string Text(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + " ";
  return text;
}

const std::vector<std::string> kSize = {"--width", "40", "--height", "30"};

std::vector<std::string> Sized(std::vector<std::string> args) {
  args.insert(args.end(), kSize.begin(), kSize.end());
  return args;
}

// Every mode, and jobs that fail at each step: in a batch each one writes
// exactly what it writes run alone, byte for byte, and fails with the same
// code and message.
TEST(Batch, JobsWriteWhatSingleRunsWriteAndAFailingJobIsIsolated) {
  Workspace ws;
  ws.Write("grid.obj", GridObj(2, 2, 4.0f));
  ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.8f, 1.8f}}));
  const std::vector<std::vector<std::string>> jobs = {
      Sized({"../grid.obj", "--infoType", "FaceIndex", "-o", "a.exr"}),
      Sized({"../missing.obj", "-o", "b.png"}),
      Sized({"../quads.obj", "--bake-uv", "--udim", "--passes", "Normal,FaceIndex", "-o", "c.exr"}),
      Sized({"--passes", "Normal,FaceIndex", "-o", "d.png", "--save", "d.vqs"}),
      Sized({"../grid.obj", "-o", "no-such-folder/e.png"}),
      Sized({"--all", "-o", "f.png"}),
      Sized({"--width", "0"}),
      Sized({"--load", "d.vqs", "../grid.obj", "-o", "g.png"}),
      Sized({"../grid.obj", "--infoType", "VertexData", "--dataChannel", "3", "-o", "h.png"}),
  };
  fs::create_directory(ws / "single");
  fs::create_directory(ws / "batch");
  std::vector<RunResult> single;
  std::string manifest;
  for (const auto& args : jobs) {
    single.push_back(RunPreview(args, ws / "single"));
    manifest += Job(args);
  }
  ws.Write("jobs.jsonl", manifest);
  const RunResult r = RunPreview({"--batch", "../jobs.jsonl"}, ws / "batch");
  EXPECT_EQ(r.code, 7u) << r.err;
  const std::vector<json> results = Results(r);
  ASSERT_EQ(results.size(), jobs.size()) << r.out;
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(Text(jobs[i]) + "\n" + results[i].dump());
    const json& result = results[i];
    EXPECT_EQ(result["job"], i);
    EXPECT_EQ(result["line"], i + 1);
    EXPECT_EQ(result["exit"], single[i].code);
    // The single run's warnings, each on the batch's stderr with the job's name.
    std::vector<std::string> warnings;
    std::istringstream err(single[i].err);
    for (std::string line; std::getline(err, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string tag = "velquin-preview: warning: ";
      if (line.rfind(tag, 0) != 0) continue;
      warnings.push_back(line.substr(tag.size()));
      EXPECT_NE(r.err.find(tag + "job " + std::to_string(i) + " (line " + std::to_string(i + 1) +
                           "): " + warnings.back()),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ(result["warnings"], warnings);
    if (single[i].code == 0) {
      EXPECT_TRUE(result["error"].is_null());
      std::string out = single[i].out;
      out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
      // The summary a single run prints, up to its timings.
      EXPECT_FALSE(result["summary"].empty());
      for (const json& line : result["summary"]) {
        const std::string text = line;
        EXPECT_NE(out.find(text.substr(0, text.find("load "))), std::string::npos) << out;
      }
    } else {
      EXPECT_TRUE(result["outputs"].empty());
      EXPECT_NE(single[i].err.find("velquin-preview: error: " + result["error"].get<std::string>()),
                std::string::npos)
          << single[i].err;
    }
  }
  EXPECT_EQ(results.back()["warnings"], json::array({"grid: no vertex-data channel 3"}));
  // The same files, and every one a result names.
  std::set<std::string> named;
  for (const json& result : results)
    for (const json& file : result["outputs"]) named.insert(file.get<std::string>());
  EXPECT_EQ(named, (std::set<std::string>{"a.exr", "c.1001.exr", "c.1012.exr", "d.Normal.png",
                                          "d.FaceIndex.png", "d.vqs", "f.png", "g.png", "h.png"}));
  std::map<std::string, std::string> inSingle, inBatch;
  for (const auto& [name, state] : preview_test::Workspace::ListingOf(ws / "single"))
    inSingle[name] = state.contents;
  for (const auto& [name, state] : preview_test::Workspace::ListingOf(ws / "batch"))
    inBatch[name] = state.contents;
  EXPECT_EQ(inBatch.size(), named.size());
  EXPECT_TRUE(inBatch == inSingle);
}

// K = 1..N through the program: each shard runs and writes its own jobs,
// together every job once.
TEST(Batch, ShardsRunEachJobOnce) {
  Workspace ws;
  std::string manifest;
  const int jobs = 5, shards = 3;
  for (int i = 0; i < jobs; ++i) {
    manifest += Job({"--width", "8", "--height", "6", "-o", "j" + std::to_string(i) + ".png"});
    if (i == 2) manifest += "\n";
  }
  ws.Write("jobs.jsonl", manifest);
  std::multiset<int> ran;
  for (int k = 1; k <= shards; ++k) {
    SCOPED_TRACE(k);
    const auto before = ws.Files();
    const RunResult r = RunPreview({"--batch", "jobs.jsonl", "--shard", std::to_string(k) + "/3"}, ws.path());
    EXPECT_EQ(r.code, 0u) << r.err;
    std::set<std::string> written;
    for (const json& result : Results(r)) {
      const int job = result["job"];
      EXPECT_EQ(job % shards, k - 1);
      EXPECT_EQ(result["outputs"], json::array({"j" + std::to_string(job) + ".png"}));
      ran.insert(job);
      written.insert("j" + std::to_string(job) + ".png");
    }
    std::set<std::string> added;
    for (const std::string& name : ws.Files())
      if (std::find(before.begin(), before.end(), name) == before.end()) added.insert(name);
    EXPECT_EQ(added, written);
  }
  EXPECT_EQ(ran, (std::multiset<int>{0, 1, 2, 3, 4}));
}

TEST(Batch, ABadBatchRunsNoJob) {
  Workspace ws;
  ws.Write("jobs.jsonl", Job({"-o", "a.png"}));
  struct Row {
    std::vector<std::string> args;
    unsigned code;
    std::string message;
  };
  const Row rows[] = {
      {{"--batch", "jobs.jsonl", "--width", "8"}, 2, "--batch takes only --shard, --module and --threads"},
      {{"--shard", "1/2"}, 2, "--shard requires --batch"},
      {{"--batch", "jobs.jsonl", "--shard", "0/2"}, 2, "--shard takes K/N"},
      {{"--batch", "none.jsonl"}, 3, "cannot read the manifest none.jsonl"},
      {{"--batch", "jobs.jsonl", "--module", "none.dlt"}, 4, "cannot load the module none.dlt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const RunResult r = RunPreview(row.args, ws.path());
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(r.err.rfind("velquin-preview: error: " + row.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ws.Files(), std::vector<std::string>{"jobs.jsonl"});
}

// A cancel at any progress report: the jobs before it are done, the job
// under way leaves every file as it was, the later ones are not started.
TEST(Batch, ACancelStopsTheJobUnderWayAndStartsNoOther) {
  Workspace ws;
  ws.Write("quads.obj", QuadsObj({{0.2f, 0.2f, 0.8f, 0.8f}, {1.2f, 1.2f, 1.8f, 1.8f}}));
  const std::vector<std::vector<std::string>> jobs = {
      Sized({"-o", "a.png"}),
      Sized({"quads.obj", "--bake-uv", "--udim", "--passes", "FaceIndex,Normal", "-o", "b.png"}),
      Sized({"--passes", "FaceIndex,Normal", "-o", "c.exr"}),
  };
  std::string manifest;
  for (const auto& args : jobs) manifest += Job(args);
  ws.Write("jobs.jsonl", manifest);
  for (const char* name : {"a.png", "b.Normal.1001.png", "b.FaceIndex.1012.png", "c.exr"})
    ws.Write(name, std::string("the user's ") + name);
  const auto users = ws.Listing();
  std::set<int> cancelledJobs;
  for (int after = 0; after < 200; ++after) {
    SCOPED_TRACE("cancelled after " + std::to_string(after) + " reports");
    // Each run starts from the user's files.
    for (const std::string& name : ws.Files())
      if (!users.count(name)) fs::remove(ws / name);
    for (const auto& [name, state] : users) ws.Write(name, state.contents);
    const auto before = ws.Listing();
    const RunResult r = RunPreview({"--batch", "jobs.jsonl"}, ws.path(),
                                   {"VELQUIN_PREVIEW_CANCEL_AFTER=" + std::to_string(after)});
    if (r.code == 0) break;  // the batch ended before that report
    ASSERT_EQ(r.code, 6u) << r.err;
    const std::vector<json> results = Results(r);
    ASSERT_EQ(results.size(), jobs.size()) << r.out;
    size_t cancelled = 0;
    while (cancelled < jobs.size() && results[cancelled]["exit"] == 0) ++cancelled;
    ASSERT_LT(cancelled, jobs.size());
    EXPECT_EQ(results[cancelled]["error"].get<std::string>().rfind("cancelled; nothing was written", 0), 0u)
        << results[cancelled]["error"];
    EXPECT_EQ(results[cancelled]["started"], true);
    for (size_t later = cancelled + 1; later < jobs.size(); ++later) {
      EXPECT_EQ(results[later]["started"], false);
      EXPECT_EQ(results[later]["exit"], 6);
      EXPECT_EQ(results[later]["error"], "not started: the batch was cancelled");
    }
    // Only the files of the jobs done changed.
    std::set<std::string> done;
    for (size_t i = 0; i < cancelled; ++i)
      for (const json& file : results[i]["outputs"]) done.insert(file.get<std::string>());
    const auto now = ws.Listing();
    for (const auto& [name, state] : now) {
      if (done.count(name)) continue;
      ASSERT_TRUE(before.count(name)) << name << " was left behind";
      EXPECT_TRUE(before.at(name) == state) << name << " was changed";
    }
    for (const auto& [name, state] : before) EXPECT_TRUE(now.count(name)) << name;
    cancelledJobs.insert(static_cast<int>(cancelled));
  }
  // Cancelled in each job.
  EXPECT_EQ(cancelledJobs, (std::set<int>{0, 1, 2}));
}

// A real console Ctrl-C once the first job is done: that job's file stays,
// the bake (under way, or not yet started) leaves every tile as it was,
// the last job never starts.
TEST(Batch, ConsoleCtrlCEndsTheBatch) {
  Workspace ws;
  std::vector<std::array<float, 4>> tiles;
  for (int t = 0; t < 40; ++t) {
    const float u = static_cast<float>(t % 10), v = static_cast<float>(t / 10);
    tiles.push_back({u + 0.2f, v + 0.2f, u + 0.8f, v + 0.8f});
  }
  ws.Write("tiles.obj", QuadsObj(tiles));
  for (int t = 1001; t <= 1040; ++t) ws.Write("u." + std::to_string(t) + ".exr", "the user's tile");
  ws.Write("jobs.jsonl", Job({"--width", "8", "--height", "6", "-o", "a.png"}) +
                             Job({"tiles.obj", "--bake-uv", "--udim", "--width", "512", "-o", "u.exr"}) +
                             Job({"--width", "8", "--height", "6", "-o", "c.png"}));
  auto before = ws.Listing();
  bool sent = false;
  const RunResult r = preview_test::RunPreviewAndInterrupt(
      {"--batch", "jobs.jsonl"}, ws.path(), [&ws] { return fs::exists(ws / "a.png"); }, sent);
  if (!sent) GTEST_SKIP() << "the system sent no console event (no console): " << r.err;
  const std::vector<json> results = Results(r);
  ASSERT_EQ(results.size(), 3u) << r.out << r.err;
  EXPECT_EQ(results[0]["exit"], 0);
  if (r.code == 0) return;  // the event came after the last job
  EXPECT_EQ(r.code, 6u) << r.err;
  // Seen while the bake ran, or before it started.
  EXPECT_EQ(results[2]["started"], false);
  if (results[1]["exit"] == 0) return;
  EXPECT_EQ(results[1]["exit"], 6);
  // A job under way names the stage it stopped in.
  const std::string expected =
      results[1]["started"] == true ? "cancelled; nothing was written" : "not started: the batch was cancelled";
  EXPECT_EQ(results[1]["error"].get<std::string>().rfind(expected, 0), 0u) << results[1]["error"];
  before.erase("a.png");
  auto now = ws.Listing();
  now.erase("a.png");
  EXPECT_TRUE(now == before);
}

}  // namespace
