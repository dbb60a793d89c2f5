#!/usr/bin/env python3
"""Several files in one run, with one job and with -j.

    python3 test_batch.py --tool build/.../toneprobe --data tests/cli/data \\
        [unittest arguments, e.g. BatchTests]
"""
import json
import os
import threading
import time

from cli_support import (WorkDir, analyze_json, analyze_jsonl, frames_of, generate, run, summary_line,
                         parse_arguments, run_tests)


class BatchTests(WorkDir):
    """Several files in one run: a verdict per file, one overall, the exit
    status the worst of them, and -j giving the same output as one job."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.files = {
            "pass": cls.make("pass.wav", "--freq", 1000, "--seconds", 0.2),
            "pass2": cls.make("pass2.wav", "--freq", 1010, "--seconds", 0.3),
            "fail": cls.make("fail.wav", "--freq", 2000, "--seconds", 0.2),
            "silent": cls.make("silent.wav", "--freq", 1000, "--amplitude", 0, "--seconds", 0.1),
            "absent": cls.work / "absent.wav",
            "not_audio": DATA / "not_audio.wav",
        }

    # (inputs, exit status, verdict of each)
    CASES = [
        (["pass", "pass2"], 0, ["pass", "pass"]),
        (["pass", "fail"], 1, ["pass", "fail"]),
        (["silent", "fail"], 1, ["fail", "fail"]),
        (["pass", "absent"], 2, ["pass", "error"]),
        (["fail", "not_audio", "pass", "silent"], 2, ["fail", "error", "pass", "fail"]),
        (["absent", "not_audio"], 2, ["error", "error"]),
    ]

    def test_verdicts_summary_and_exit_status(self):
        for names, status, verdicts in self.CASES:
            with self.subTest(inputs=names):
                paths = [self.files[n] for n in names]
                result = run("analyze", *paths, "--expect", 1000, "--json")
                self.assertEqual(result.status, status, result)
                self.assertEqual(result.err.count("\n"), verdicts.count("error"), result)
                doc = json.loads(result.out)
                self.assertEqual([f["file"] for f in doc["files"]], [str(p) for p in paths])
                self.assertEqual([f["verdict"] for f in doc["files"]], verdicts)
                for record, verdict in zip(doc["files"], verdicts):
                    self.assertEqual(record["error"] is not None, verdict == "error")
                    if record["error"]:
                        self.assertIn(record["error"], result.err)
                self.assertEqual(doc["summary"], {
                    "files": len(names), "passed_files": verdicts.count("pass"),
                    "failed_files": verdicts.count("fail"), "error_files": verdicts.count("error"),
                    "verdict": "error" if status == 2 else "fail" if status == 1 else "pass", "exit_status": status})
                text = run("analyze", *paths, "--expect", 1000)
                self.assertEqual(text.status, status)
                for path, verdict, record in zip(paths, verdicts, doc["files"]):
                    if verdict == "error":
                        self.assertIn(f"error: {record['error']}", text.out.splitlines())
                    else:
                        self.assertEqual(summary_line(text.out, str(path))[:3],
                                         (verdict.replace("fail", "FAIL"), record["passed_frames"], record["frames"]))
                overall = f"overall: {'pass' if status == 0 else 'FAIL'}, {verdicts.count('pass')} of {len(names)} " \
                          f"files pass, {verdicts.count('fail')} fail, {verdicts.count('error')} could not be analysed"
                self.assertEqual(text.out.splitlines()[-1], overall)

    def test_jobs_give_the_same_output(self):
        names = ["fail", "pass2", "not_audio", "silent", "pass", "absent", "pass2"]
        paths = [self.files[n] for n in names]
        for option in ("--json", "--jsonl", "--csv", None):
            with self.subTest(output=option):
                args = [*paths, "--expect", 1000, *([option] if option else [])]
                one = run("analyze", *args, "-j", 1)
                self.assertEqual(one.status, 2)
                for jobs in (2, 4):
                    many = run("analyze", *args, "-j", jobs)
                    self.assertEqual((many.status, many.raw_out), (one.status, one.raw_out), f"-j {jobs}")
                    self.assertEqual(many.err, one.err, f"-j {jobs}")

    def test_errors_in_the_order_of_the_files(self):
        # The first file is a pipe that ends short only after the second
        # file, which is absent, has long failed: its error still comes first.
        fifo = self.work / "late.fifo"
        os.mkfifo(fifo)
        whole = (self.work / "pass2.wav").read_bytes()

        def feed():
            time.sleep(0.5)
            with open(fifo, "wb") as pipe:
                pipe.write(whole[:len(whole) // 2])

        writer = threading.Thread(target=feed)
        writer.start()
        result = run("analyze", fifo, self.files["absent"], "--expect", 1000, "-j", 2)
        writer.join()
        self.assertEqual(result.status, 2, result)
        self.assertEqual([line.split(":")[1].strip() for line in result.err.splitlines()],
                         [str(fifo), str(self.files["absent"])], result)

    def test_per_channel_expectations_across_files(self):
        right = generate(self, self.work / "right.wav", "--freq", "1000,1500", "--seconds", 0.1)
        swapped = generate(self, self.work / "swapped.wav", "--freq", "1500,1000", "--seconds", 0.1)
        for jobs in (1, 2):
            with self.subTest(jobs=jobs):
                doc = analyze_json(self, right, swapped, "--channel", "all", "--expect", "1000,1500", "-j", jobs,
                                   status=1)
                self.assertEqual([f["verdict"] for f in doc["files"]], ["pass", "fail"])
                self.assertEqual([[c["verdict"] for c in f["channels"]] for f in doc["files"]],
                                 [["pass", "pass"], ["fail", "fail"]])
                self.assertEqual([(f["channel"], f["reasons"]) for f in frames_of(doc, 1)],
                                 [(0, ["frequency"]), (1, ["frequency"])])

    def test_one_frame_stream_per_file_in_order(self):
        paths = [self.files[n] for n in ("pass2", "fail", "pass")]
        lines = analyze_jsonl(self, *paths, "--expect", 1000, "-j", 3, status=1)
        types = [(line["type"], line.get("file")) for line in lines]
        expected = []
        for path, frames in zip(paths, (3, 2, 2)):
            expected += [("file_start", str(path))] + [("frame", str(path))] * frames + [("file", str(path))]
        self.assertEqual(types, expected + [("summary", None)])


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool", "data")
    DATA = arguments.data
    run_tests(arguments)
