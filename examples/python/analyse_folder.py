"""Analyses every recording of a folder with Dask, one task per file, and
gathers the verdicts into one table (CSV on standard output).

    python3 analyse_folder.py FOLDER --expect 1000 [--max-thd-db -40] [--convert] [--scheduler tcp://host:8786]

Without --scheduler it starts a LocalCluster of worker processes on this
machine; with it, the same tasks go to a running cluster's scheduler (every
worker needs the toneprobe package and read access to FOLDER at the same
path).  --convert converts encodings other than 16-bit PCM, as toneprobe
analyze --convert does; Ogg Vorbis has no 16-bit PCM, so .ogg files are
listed only with it.  A recording that cannot be read gets verdict "error"
and its message; names that are not UTF-8 are written with \\xNN escapes.
Exits 1 when a recording fails or cannot be read, 0 when all pass.
"""

import argparse
import csv
import os
import sys
from pathlib import Path

from dask.distributed import Client, LocalCluster

import toneprobe

SUFFIXES = {".wav", ".flac", ".aiff", ".aif"}
CONVERTED_SUFFIXES = SUFFIXES | {".ogg"}


def analyse_file(path: str, settings: dict) -> dict:
    """One task: the verdict and headline figures of one recording."""
    name = os.fsencode(path).decode("utf-8", "backslashreplace")
    try:
        result = toneprobe.check(path, **settings)
    except (toneprobe.SourceError, ValueError) as error:
        return {"file": name, "verdict": "error", "frames": 0, "passed_frames": 0, "reasons": "",
                "min_snr_db": "", "max_thd_db": "", "error": str(error)}
    analysis = result.analysis
    return {
        "file": name,
        "verdict": "pass" if result.passed else "fail",
        "frames": len(analysis),
        "passed_frames": int(analysis.passed.sum()),
        "reasons": ",".join(result.reasons),
        "min_snr_db": f"{analysis.snr_db.min():.1f}" if len(analysis) else "",
        "max_thd_db": f"{analysis.thd_db.max():.1f}" if len(analysis) else "",
        "error": "",
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", type=Path)
    parser.add_argument("--expect", type=int)
    parser.add_argument("--max-thd-db", type=float)
    parser.add_argument("--min-snr-db", type=float)
    parser.add_argument("--convert", action="store_true", help="convert encodings other than 16-bit PCM")
    parser.add_argument("--scheduler", help="a running scheduler's address, e.g. tcp://10.0.0.5:8786")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    args = parser.parse_args()

    settings = {"expect": args.expect, "max_thd_db": args.max_thd_db, "min_snr_db": args.min_snr_db,
                "convert": args.convert}
    suffixes = CONVERTED_SUFFIXES if args.convert else SUFFIXES
    paths = sorted(str(p.resolve()) for p in args.folder.iterdir() if p.suffix.lower() in suffixes)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None))
    with client:
        rows = client.gather(client.map(analyse_file, paths, settings=settings))
    writer = csv.DictWriter(sys.stdout, fieldnames=list(rows[0]) if rows else ["file"])
    writer.writeheader()
    writer.writerows(rows)
    return 0 if rows and all(row["verdict"] == "pass" for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
