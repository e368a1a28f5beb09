#!/usr/bin/python3
"""scripts/farm.py on a local Dask cluster and on an existing scheduler, with
the Windows build's velquin-preview: every job's result line once, the exit
code, and arguments refused before any work.

    farm_test.py PROGRAM WINE_PREFIX
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

FARM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "farm.py")
PROGRAM = WINE_PREFIX = None
PNG = b"\x89PNG\r\n\x1a\n"
QUAD = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n"


def job(*args):
    return json.dumps({"args": list(args)}) + "\n"


class Farm(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velquin-farm-test-")
        with open(os.path.join(self.folder, "quad.obj"), "w") as f:
            f.write(QUAD)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def manifest(self, text, name="jobs.jsonl"):
        with open(os.path.join(self.folder, name), "w") as f:
            f.write(text)
        return name

    def farm(self, *args):
        """farm.py in the test's folder: exit code, the result lines by job, stderr."""
        run = subprocess.run([sys.executable, FARM, *args, "--program", PROGRAM, "--wine-prefix", WINE_PREFIX],
                             cwd=self.folder, capture_output=True, text=True, timeout=600)
        results = {}
        for line in run.stdout.splitlines():
            result = json.loads(line)
            self.assertNotIn(result["job"], results, run.stdout)
            results[result["job"]] = result
        return run.returncode, results, run.stderr

    def small_jobs(self, count):
        return "".join(job("--width", "8", "--height", "6", "-o", f"j{i}.png") for i in range(count))

    def assert_written(self, names):
        for name in names:
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(f.read(8), PNG, name)

    def test_a_local_cluster_runs_every_job_once_and_a_failed_job_sets_the_exit_code(self):
        manifest = self.manifest(self.small_jobs(2) + job("missing.obj", "-o", "m.png") + "\n" +
                                 job("quad.obj", "--bake-uv", "--width", "8", "-o", "b.png"))
        code, results, err = self.farm(manifest, "--workers", "2", "--shards", "2")
        self.assertEqual(code, 7, err)
        self.assertEqual(sorted(results), [0, 1, 2, 3])
        self.assertEqual([results[j]["exit"] for j in range(4)], [0, 0, 3, 0])
        self.assertEqual(results[2]["error"], "missing.obj: cannot open the file: No such file or directory")
        self.assertEqual(results[3]["line"], 5)
        self.assertEqual(results[3]["outputs"], ["b.png"])
        self.assert_written(["j0.png", "j1.png", "b.png"])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "m.png")))

        code, results, err = self.farm(self.manifest(self.small_jobs(3), "good.jsonl"), "--shards", "2")
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(results), [0, 1, 2])

    def test_an_existing_scheduler_runs_the_shards(self):
        import distributed

        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp://",
                                      host="127.0.0.1", dashboard_address=None) as cluster:
            code, results, err = self.farm(self.manifest(self.small_jobs(3)), "--scheduler",
                                           cluster.scheduler_address, "--shards", "2")
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(results), [0, 1, 2])
        self.assert_written(["j0.png", "j1.png", "j2.png"])

    def test_a_shard_that_does_not_run_through_is_reported(self):
        manifest = self.manifest(self.small_jobs(2))
        run = subprocess.run([sys.executable, FARM, manifest, "--shards", "2", "--program",
                              os.path.join(self.folder, "none.exe"), "--wine-prefix", WINE_PREFIX],
                             cwd=self.folder, capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("farm: error: no result for jobs 0, 1", run.stderr)

    def test_bad_arguments_run_nothing(self):
        manifest = self.manifest(self.small_jobs(1))
        for args, message in [
            (["none.jsonl"], "cannot read the manifest none.jsonl"),
            ([manifest, "--shards", "0"], "--shards must be at least 1"),
            ([manifest, "--scheduler", "tcp://127.0.0.1:1", "--workers", "2"], "--workers is for the local"),
        ]:
            with self.subTest(args=args):
                code, results, err = self.farm(*args)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
                self.assertEqual(results, {})
        self.assertFalse(os.path.exists(os.path.join(self.folder, "j0.png")))


if __name__ == "__main__":
    # Tornado's note about its event loop, from the cluster this test starts.
    warnings.filterwarnings("ignore", category=DeprecationWarning, module="tornado")
    PROGRAM, WINE_PREFIX = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
