#!/usr/bin/env python3
"""Judges the human-written HTML pages that Debian's documentation packages install (/usr/share/doc/*/**.html:
Python's manual, library references, tool manuals) at addresses of every kind, and prints how many are raised:
a false-positive figure on several hundred pages nobody here tuned for, for the rules alone or with a bundle.

  human_docs.py [--quorvel PATH] [--bundle FILE] [--docs DIR] [--jobs N] [--list]

Each page is opened at every address of ADDRESSES (a documentation host, a mail host, a sign-in host, a plain
www host, free hosting): a page whose level differs between them is printed, as is every page raised. With
--bundle the bundle is named by QUORVEL_MODEL, else an empty QUORVEL_MODEL keeps any installed bundle away.
Pages are read where the packages put them; nothing is copied into the work tree.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

TOP = Path(__file__).resolve().parents[3]
ADDRESSES = ["https://docs.{site}.org/{path}", "https://webmail.{site}.org/{path}", "https://login.{site}.org/{path}",
             "https://www.{site}.org/{path}", "https://{site}.github.io/{path}"]
LEVELS = {"none": 0, "some": 1, "high": 2}


def pages_of(docs):
    out = []
    for path in sorted(Path(docs).glob("*/**/*.html")):
        if path.is_file() and not path.is_symlink() and path.stat().st_size > 512:
            out.append(path)
    return out


def judge(quorvel, env, page, url):
    run = subprocess.run([quorvel, "scan", "--file", str(page), "--url", url, "--json"], env=env,
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None
    doc = json.loads(run.stdout)
    report, fused = doc["report"], doc.get("fused") or {}
    return {"spoof": LEVELS.get((report.get("spoof") or {}).get("level"), 0),
            "slop": LEVELS.get((report.get("slop") or {}).get("level"), 0),
            "ai_built": {"likely_ai": 2, "possibly_ai": 1}.get(fused.get("verdict"), 0)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quorvel", default=str(TOP / "build/src/main/quorvel"))
    ap.add_argument("--bundle")
    ap.add_argument("--docs", default="/usr/share/doc")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--list", action="store_true", help="print every page raised")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as home:
        none = Path(home) / "no-bundle.json"
        none.write_text("", encoding="utf-8")
        env = dict(os.environ, HOME=home, QUORVEL_MODEL=args.bundle or str(none))
        env.pop("XDG_DATA_HOME", None)
        pages = pages_of(args.docs)
        jobs = []
        for page in pages:
            package = page.relative_to(args.docs).parts[0]
            site = "".join(c for c in package.lower() if c.isalnum())[:20] or "docs"
            rel = page.relative_to(Path(args.docs) / package).as_posix()
            jobs += [(page, a.format(site=site, path=rel), kind) for kind, a in enumerate(ADDRESSES)]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda j: judge(args.quorvel, env, j[0], j[1]), jobs))

    by_page = {}
    for (page, url, kind), r in zip(jobs, results):
        if r is not None:
            by_page.setdefault(page, []).append((url, kind, r))
    packages = sorted({p.relative_to(args.docs).parts[0] for p in by_page})
    print(f"{len(by_page)} pages of {len(packages)} packages, each at {len(ADDRESSES)} addresses"
          f" ({'bundle ' + args.bundle if args.bundle else 'rules alone'})")
    for head in ("spoof", "slop", "ai_built"):
        raised = sorted({p for p, rs in by_page.items() if any(r[head] >= 1 for _, _, r in rs)})
        moved = sorted({p for p, rs in by_page.items() if len({r[head] for _, _, r in rs}) > 1})
        at = [sum(1 for rs in by_page.values() for _, k, r in rs if k == kind and r[head] >= 1)
              for kind in range(len(ADDRESSES))]
        print(f"  {head:8} raised {len(raised)}/{len(by_page)} pages; level moves with the address on {len(moved)};"
              " raised by address: " + ", ".join(f"{a.split('{path}')[0]} {n}" for a, n in zip(ADDRESSES, at)))
        if args.list:
            for p in raised:
                print(f"    {p}: " + ", ".join(f"{u} {r[head]}" for u, _, r in by_page[p] if r[head]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
