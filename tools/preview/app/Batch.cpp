/*
 * Runs a manifest's jobs one after another and turns each into a JSON result line. RunBatch draws
 * lines from ManifestReader, numbers those that hold a job, and passes the shard's own through
 * ParseJobLine and JobPlan to the caller's runner. Whatever a job throws ends up in its JobResult,
 * so the loop goes on, while a bad batch command line or an unreadable manifest throws out of
 * RunBatch. After a cancel the loop still reads on, so that the shard's remaining jobs are
 * reported as not started.
 */
#include "app/Batch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "app/AppError.h"
#include "app/Cancel.h"
#include "app/Progress.h"
#include "limits/Limits.h"
#include "nlohmann/json.hpp"

namespace velquin::preview {

namespace {

// Keys in the order written, so that a result line reads job first.
using json = nlohmann::ordered_json;

// The options of the batch's own command line; a job's go in the manifest.
const char* const kBatchOptions[] = {"--batch", "--shard", "--module", "--threads"};

bool ParseCount(const std::string& text, int& value) {
  // Nine digits at most keep std::stoi within a 32-bit int (999999999 < 2147483647), so it cannot
  // throw. Signs, spaces and empty text are refused too.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoi(text);
  return true;
}

// Reads the manifest a line at a time, a line at most the limit long.
class ManifestReader {
 public:
  explicit ManifestReader(const std::string& path)
      : path_(path), in_(std::filesystem::u8path(path), std::ios::binary) {
    if (!in_)
      throw AppError(kExitInput, "cannot read the manifest " + path + ": no such file, or not readable");
  }

  // The next line without its end (LF or CR LF); false at the end. A line
  // over the limit is returned empty with tooLong set, the rest of it skipped.
  bool Next(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf& buf = *in_.rdbuf();
    int c = buf.sbumpc();
    // End of file counts as the end only before a line's first character, so a last line without a
    // newline is still returned, and an empty line in the middle gives true with empty text.
    if (c == std::char_traits<char>::eof()) return CheckedEnd();
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = buf.sbumpc()) {
      if (line.size() < limits::kMaxManifestLineBytes) {
        line.push_back(static_cast<char>(c));
      } else {
        // Reading goes on to the newline without storing, so memory stays bounded and the next
        // call starts at a true line start.
        tooLong = true;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A byte-order mark before the first line is no part of it.
    if (first_ && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first_ = false;
    if (tooLong) line.clear();
    return true;
  }

 private:
  bool CheckedEnd() {
    if (in_.bad()) throw AppError(kExitInput, "cannot read the manifest " + path_ + ": the read failed");
    return false;
  }

  std::string path_;
  std::ifstream in_;
  bool first_ = true;
};

void RefuseInJob(bool given, const std::string& message) {
  if (given) throw AppError(kExitUsage, message);
}

std::string JobName(const JobResult& r) {
  return "job " + std::to_string(r.job) + " (line " + std::to_string(r.line) + ")";
}

}  // namespace

// "2/3" gives k = 2, n = 3; "0/3" and "4/3" fail the range, and "1/2/3" fails because "2/3" is not
// all digits. The range also forces n >= 1, which Shard::Takes needs for its modulo.
Shard ParseShard(const std::string& text) {
  const size_t slash = text.find('/');
  Shard shard;
  if (slash == std::string::npos || !ParseCount(text.substr(0, slash), shard.k) ||
      !ParseCount(text.substr(slash + 1), shard.n) || shard.k < 1 || shard.k > shard.n) {
    throw AppError(kExitUsage, "--shard takes K/N, whole numbers with 1 <= K <= N, not '" + text + "'");
  }
  return shard;
}

bool IsJobLine(const std::string& line) { return line.find_first_not_of(" \t") != std::string::npos; }

JobLine ParseJobLine(const std::string& line) {
  json value;
  try {
    value = json::parse(line);
  } catch (const json::exception& e) {
    // The library's message after its "[json.exception...] " tag.
    const std::string what = e.what();
    const size_t tag = what.find("] ");
    throw AppError(kExitUsage,
                   "the line is not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
  }
  if (!value.is_object()) throw AppError(kExitUsage, "the line is not a JSON object");
  const auto text = [](const json& v, const std::string& key) {
    if (!v.is_string()) throw AppError(kExitUsage, "\"" + key + "\" must be a string");
    return v.get<std::string>();
  };
  JobLine job;
  std::string mesh, output;
  for (const auto& [key, v] : value.items()) {
    if (key == "args") {
      if (!v.is_array()) throw AppError(kExitUsage, "\"args\" must be a list of strings");
      for (const json& a : v) job.args.push_back(text(a, "args"));
    } else if (key == "mesh") {
      mesh = text(v, key);
    } else if (key == "output") {
      output = text(v, key);
    } else if (key == "id") {
      if (!v.is_string() && !v.is_number()) throw AppError(kExitUsage, "\"id\" must be a string or a number");
      // Kept as JSON text, so the string "7" and the number 7 stay distinct when ResultLine parses
      // it back.
      job.id = v.dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
      throw AppError(kExitUsage, "unknown key \"" + key + "\" (a job has args, mesh, output and id)");
    }
  }
  // Placed after the loop, so the order of keys in the object does not matter: args ["--udim"],
  // mesh "m.obj" and output "a.exr" give m.obj --udim -o a.exr. An empty mesh or output counts as
  // not given.
  if (!mesh.empty()) job.args.insert(job.args.begin(), mesh);
  if (!output.empty()) job.args.insert(job.args.end(), {"-o", output});
  return job;
}

RunPlan JobPlan(const RunPlan& batch, const std::vector<std::string>& args) {
  std::vector<std::string> line = {"velquin-preview"};
  line.insert(line.end(), args.begin(), args.end());
  RunPlan job = ParseCommandLine(line);
  RefuseInJob(job.help, "--help does not go in a job");
  RefuseInJob(job.Given("--batch") || job.Given("--shard"), "a job cannot run a batch");
  RefuseInJob(job.Given("--module"),
              "--module goes on the batch's command line: the module is loaded once for every job");
  RefuseInJob(job.pick, "--pick does not go in a job: stdout carries the batch's results");
  RefuseInJob(job.json, "--json does not go in a job: each job's result line is its JSON");
  // Set after parsing, since the job's own --module was refused above; the batch's thread count
  // only fills in where the job names none.
  job.module = batch.module;
  if (!job.Given("--threads")) job.threads = batch.threads;
  return job;
}

std::string ResultLine(const JobResult& r) {
  json line = {{"job", r.job}, {"line", r.line}};
  if (!r.id.empty()) line["id"] = json::parse(r.id);
  line["started"] = r.started;
  line["exit"] = r.exit;
  // Rounds to whole milliseconds: 1.23456 becomes 1235.06, is cut to 1235 and written as 1.235.
  line["seconds"] = static_cast<double>(static_cast<long long>(r.seconds * 1000 + 0.5)) / 1000;
  line["outputs"] = r.outputs;
  line["summary"] = r.summary;
  line["warnings"] = r.warnings;
  line["error"] = r.error.empty() ? json(nullptr) : json(r.error);
  // A name in a message may be any bytes: what is not UTF-8 is replaced.
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

int RunBatch(const RunPlan& plan, const JobRunner& run, FILE* results) {
  for (const std::string& option : plan.given) {
    if (std::find(std::begin(kBatchOptions), std::end(kBatchOptions), option) == std::end(kBatchOptions)) {
      throw AppError(kExitUsage, "--batch takes only --shard, --module and --threads; " + option +
                                     " goes in the manifest, with the job it is for");
    }
  }
  const Shard shard = plan.shard.empty() ? Shard() : ParseShard(plan.shard);
  ManifestReader manifest(plan.batch);
  size_t jobs = 0, lineNumber = 0, ran = 0, notStarted = 0;
  std::vector<size_t> failed;
  bool cancelled = false;
  std::string text;
  for (bool tooLong = false; manifest.Next(text, tooLong);) {
    ++lineNumber;
    // An overlong line arrives empty and would pass for blank, so tooLong is tested first; it then
    // counts as a job and fails as one.
    if (!tooLong && !IsJobLine(text)) continue;
    JobResult r;
    // Numbered before the shard is asked, so a job has the same number in every shard: 2/3 takes
    // jobs 1, 4, 7 and so on.
    r.job = jobs++;
    r.line = lineNumber;
    if (!shard.Takes(r.job)) continue;
    if (cancelled || StopRequested()) {
      cancelled = true;
      r.started = false;
      r.exit = kExitRender;
      r.error = "not started: the batch was cancelled";
      ++notStarted;
    } else {
      ++ran;
      const auto start = std::chrono::steady_clock::now();
      WarningCapture warnings{JobName(r) + ": ", {}};
      CaptureWarnings(&warnings);
      try {
        // Thrown inside the try so that it is reported like any other failure of a job.
        if (tooLong) throw AppError(kExitUsage, "the line is longer than the limit of 1 MiB");
        const JobLine job = ParseJobLine(text);
        // Stored before JobPlan and the run, so a failure in either still carries the job's id.
        r.id = job.id;
        r.exit = run(JobPlan(plan, job.args), r.summary, r.outputs);
      } catch (...) {
        const Failure failure = CurrentFailure();
        r.exit = failure.code;
        r.error = failure.message;
        // The runner fills these through references and may have done so before it threw; a failed
        // job reports neither.
        r.summary.clear();
        r.outputs.clear();
        try {
          // Rethrows the same exception only to tell a cancel from other failures; the empty
          // handler keeps the rest from leaving the loop.
          throw;
        } catch (const CancelError&) {
          cancelled = true;
        } catch (...) {
        }
        std::fprintf(stderr, "velquin-preview: error: %s: %s\n", JobName(r).c_str(),
                     PrintableUtf8(r.error).c_str());
      }
      // The capture points at a local of this iteration, so it must be released before that goes
      // out of scope, and before its lines are moved away.
      CaptureWarnings(nullptr);
      r.warnings = std::move(warnings.lines);
      r.seconds = SecondsSince(start);
      // Also catches a runner that returns a nonzero code without throwing. Jobs never started are
      // not counted here.
      if (r.exit != kExitOk) failed.push_back(r.job);
    }
    std::fprintf(results, "%s\n", ResultLine(r).c_str());
    // Flushed per job, so a reader of the results sees each one as soon as it is done.
    std::fflush(results);
  }
  std::string failures;
  // Names the first 20 failures at most: " (job 3)" for one, " (jobs 3, 7)" for two, and ", ...)"
  // closes a longer list.
  for (size_t i = 0; i < failed.size() && i < 20; ++i)
    failures += (i ? ", " : failed.size() == 1 ? " (job " : " (jobs ") + std::to_string(failed[i]);
  if (!failed.empty()) failures += failed.size() > 20 ? ", ...)" : ")";
  std::fprintf(stderr, "velquin-preview: batch: %zu job%s run, %zu failed%s%s\n", ran, ran == 1 ? "" : "s",
               failed.size(), failures.c_str(),
               cancelled ? (", cancelled: " + std::to_string(notStarted) + " not started").c_str() : "");
  // A cancel outranks failed jobs in the exit code.
  if (cancelled) return kExitRender;
  return failed.empty() ? kExitOk : kExitBatch;
}

}  // namespace velquin::preview
