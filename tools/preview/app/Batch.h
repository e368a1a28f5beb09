// A batch: the jobs of a manifest run one after another in one process,
// the module loaded once. Each job is a command line of its own and goes
// through the session's steps as a single run does (file checks, limits,
// its own output transaction, cancel); a job that fails is reported and
// the next one runs. One JSON result line per job goes to stdout.
//
// The manifest is JSON lines: each line that is not blank is a job, an
// object with
//   "args"    the job's arguments as a list of strings (as on the command line),
//   "mesh"    a mesh file, put before the arguments,
//   "output"  the output image, given as -o after them,
//   "id"      a name or number of the job's own, echoed in its result;
// every key may be left out. Jobs are numbered from 0 in order; a shard K/N
// takes the jobs whose number mod N is K-1.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Plan.h"

namespace velquin::preview {

// Shard k of n, 1 <= k <= n.
struct Shard {
  int k = 1, n = 1;
  bool Takes(size_t job) const { return job % static_cast<size_t>(n) == static_cast<size_t>(k - 1); }
};
// "K/N"; throws AppError (usage) for anything else.
Shard ParseShard(const std::string& text);

// Whether a line of the manifest is a job (blank lines are not).
bool IsJobLine(const std::string& line);

// A job as its manifest line gives it: the arguments, without the program
// name. Throws AppError (usage) for a line that is not such an object.
struct JobLine {
  std::vector<std::string> args;
  std::string id;  // as JSON (a string keeps its quotes); empty: none given
};
JobLine ParseJobLine(const std::string& line);

// The plan of one job of the batch: the job's own command line, with the
// batch's module and, where the job gives none, its --threads. Throws
// AppError (usage) for options that a job cannot take.
RunPlan JobPlan(const RunPlan& batch, const std::vector<std::string>& args);

// What became of a job.
struct JobResult {
  size_t job = 0;   // the job's number in the manifest, from 0
  size_t line = 0;  // its line, from 1
  std::string id;   // as JobLine gives it
  bool started = true;
  int exit = 0;  // the exit code a single run of it would have
  double seconds = 0;
  std::vector<std::string> outputs;  // the files written
  std::vector<std::string> summary;  // what a single run prints
  std::vector<std::string> warnings;  // its warning lines' texts
  std::string error;                 // the error line's message; empty when it succeeded
};
// The result as one line of JSON (no newline).
std::string ResultLine(const JobResult& result);

// Runs one job's plan: fills in its summary lines and the files it wrote,
// returns its exit code, throws as RunSession does.
using JobRunner = std::function<int(const RunPlan& job, std::vector<std::string>& summary,
                                    std::vector<std::string>& outputs)>;

// Runs the jobs of the plan's manifest (--batch) in its shard, each through
// run, a result line each to `results`. Returns 0 when every job succeeded,
// kExitBatch when one failed or more, kExitRender when the batch was
// cancelled (the job under way cleaned up, the later ones not started).
// Throws AppError for a bad batch command line or a manifest that cannot be
// read.
int RunBatch(const RunPlan& plan, const JobRunner& run, FILE* results = stdout);

// RunBatch with every job through the session, on the module loaded once
// (in the program's library, with the session).
int RunBatchSession(const RunPlan& plan);

}  // namespace velquin::preview
