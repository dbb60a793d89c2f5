"""Analyses every recording of a folder with Dask, one task per file, and
gathers the verdicts into one table (CSV on standard output).

    python3 analyse_folder.py FOLDER --expect 1000 [--max-thd-db -40] [--convert] [--scheduler tcp://host:8786]
    python3 analyse_folder.py FOLDER --expect 1000 --store runs.sqlite [--keep-recordings kept] [--station NAME]
    python3 analyse_folder.py --from-store runs.sqlite --expect 1000

With --store each recording's run also goes into a toneprobe store (a
SQLite file or a postgresql:// URL; toneprobe.store, which needs pandas),
with --keep-recordings DIR the recording itself kept there under its
SHA-256; --from-store takes the list of recordings from a store instead of
a folder: the recordings its runs kept.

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


def analyse_file(path: str, settings: dict, keep_result: bool = False):
    """One task: the verdict and headline figures of one recording; with
    `keep_result`, also the whole check (None for an error), to be stored."""
    name = os.fsencode(path).decode("utf-8", "backslashreplace")
    try:
        result = toneprobe.check(path, **settings)
    except (toneprobe.SourceError, ValueError) as error:
        row = {"file": name, "verdict": "error", "frames": 0, "passed_frames": 0, "reasons": "",
               "min_snr_db": "", "max_thd_db": "", "error": str(error)}
        return (row, None) if keep_result else row
    analysis = result.analysis
    row = {
        "file": name,
        "verdict": "pass" if result.passed else "fail",
        "frames": len(analysis),
        "passed_frames": int(analysis.passed.sum()),
        "reasons": ",".join(result.reasons),
        "min_snr_db": f"{analysis.snr_db.min():.1f}" if len(analysis) else "",
        "max_thd_db": f"{analysis.thd_db.max():.1f}" if len(analysis) else "",
        "error": "",
    }
    return (row, result) if keep_result else row


def stored_recordings(location: str) -> list:
    """The recordings a store's runs kept, each once, oldest run first."""
    import toneprobe.store

    with toneprobe.store.connect(location) as store:
        kept = store.runs().recording_path.dropna()
    return list(dict.fromkeys(reversed(list(kept))))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", type=Path, nargs="?")
    parser.add_argument("--from-store", help="analyse the recordings this store's runs kept, not a folder's")
    parser.add_argument("--store", help="also keep each run in this store (a SQLite file or a postgresql:// URL)")
    parser.add_argument("--keep-recordings", help="with --store: keep each recording in this folder by its hash")
    parser.add_argument("--station", help="with --store: the station kept with each run")
    parser.add_argument("--expect", type=int)
    parser.add_argument("--max-thd-db", type=float)
    parser.add_argument("--min-snr-db", type=float)
    parser.add_argument("--convert", action="store_true", help="convert encodings other than 16-bit PCM")
    parser.add_argument("--scheduler", help="a running scheduler's address, e.g. tcp://10.0.0.5:8786")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    args = parser.parse_args()
    if (args.folder is None) == (args.from_store is None):
        parser.error("give a FOLDER or --from-store, not both")
    if args.keep_recordings and not args.store:
        parser.error("--keep-recordings goes with --store")

    settings = {"expect": args.expect, "max_thd_db": args.max_thd_db, "min_snr_db": args.min_snr_db,
                "convert": args.convert}
    suffixes = CONVERTED_SUFFIXES if args.convert else SUFFIXES
    if args.from_store:
        paths = stored_recordings(args.from_store)
    else:
        paths = sorted(str(p.resolve()) for p in args.folder.iterdir() if p.suffix.lower() in suffixes)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None))
    with client:
        outcomes = client.gather(client.map(analyse_file, paths, settings=settings, keep_result=bool(args.store)))
    if args.store:
        import toneprobe.store

        # One transaction a run, from here: the workers only analyse.
        with toneprobe.store.connect(args.store) as store:
            for path, (row, result) in zip(paths, outcomes):
                if result is not None:
                    store.add_check(result, path, station=args.station, keep_recordings=args.keep_recordings)
        rows = [row for row, _ in outcomes]
    else:
        rows = outcomes
    writer = csv.DictWriter(sys.stdout, fieldnames=list(rows[0]) if rows else ["file"])
    writer.writeheader()
    writer.writerows(rows)
    return 0 if rows and all(row["verdict"] == "pass" for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
