#!/usr/bin/env python3
"""Materialises the real-page set named by manifest.jsonl into a cache outside the work tree and runs
`quorvel eval` on each part of it.

Pages are referenced, never stored here: each row names a public repository, a commit and a path. The script
reads every page with `git show` from a local mirror of its repository (MIRRORS/owner+name/repo, a bare git
directory) and writes it, with a gold file of its own, under the cache folder. Rows whose mirror or commit is
missing are listed and left out of the figures.

A builder page counts as "marked" when its HTML carries one of its builder's published marks (the table
below, taken from the builders' own templates, packages and hosting); its recall is reported under the
builder's name, and pages without any mark under "<builder> (no mark in HTML)", where "unknown" is the
expected verdict.

With --pages it also scans every page on its own and prints, per builder and part, how many marked pages are
judged likely AI-built, the human pages flagged, the kits at "some" or above, the pages that are no kit at
"some" or above, and each near miss: a page scored between the "possibly" and "likely" lines, with the
evidence it had. A held-out page with the same bytes as a tuning page, or a near copy of one (a ratio of 0.9
or more between their white-space-normalised token sequences, see near_copies_of_tuning), is left out of the
held-out part and named: it is a page the rules were written from. So is a held-out kit that shares its
template with a tuning kit (a ratio of 0.8 or more between their markup skeletons, see page_skeleton). Kit
collections also copy each other within the held-out part: a held-out kit that is a near copy of, or shares its
template with, an earlier held-out kit of another collection is counted once, under the first. README.md says
how the parts are kept apart.

The fresh part holds pages gathered after the rules were written (builders' users and a kit collection that no
rule was written from); it is held out like the heldout part and checked against the tuning part the same way.

A second figure cannot agree with the rules by construction: each builder row of the manifest carries a
"mark" field, written by reading that page (or its repository), naming the mark of its builder the page
carries, or empty when the page shows nothing of its builder. Builder pages are counted at "likely" under
"mark read in HTML" and "no mark read in HTML" by that field alone, beside the BUILDER_MARKS figure above.

Usage: run.py [--quorvel PATH] [--mirrors DIR] [--cache DIR] [--manifest FILE] [--json] [--pages]
              [--part tuning|heldout|fresh]...
"""

import argparse
import difflib
from html import escape as html_escape
import hashlib
import json
import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

# What each builder's own material puts into the HTML of its users' pages: default meta and titles, its
# runtime and banner scripts, its asset and storage hosts, its template's fixed tags. Lower case.
BUILDER_MARKS = {
    "Lovable": ["gptengineer.js", "lovable generated project", "lovable.dev/", ".lovable.app/", "@lovable", "/lovable-uploads/",
                "data-lov-", "lovable app"],
    "Replit": ["replit-dev-banner", "family=architects+daughter&family=dm+sans"],
    "Base44": ["base44.com", "base44 app", "base44.app"],
    "Manus": ["/manus-storage/", "manuscdn.com", "%vite_analytics_endpoint%/umami"],
    "Emergent": ["emergent.sh", "made with emergent", "emergent | fullstack app"],
    "Figma Make": ["figma:asset", "/_components/v2/"],
    "Bolt": ["bolt.new", "made with bolt", "built with bolt", "bolt.host"],
    "Google AI Studio": ["aistudiocdn.com", "my google ai studio app", '"@google/genai":'],
    "Dyad": ["dyad-generated-app", "data-dyad-", "made with dyad", "dyad.sh"],
}

# Comments of a builder's starter index.html that its users' pages keep (white space runs as one space).
BUILDER_TEMPLATE_COMMENTS = {
    "Manus": ["this is the start of a comment block, block to be deleted"],
    "Lovable": ["important: do not remove this script tag or this very comment",
                "todo: set the document title to the name of your application",
                "todo: update og:title to match your application name"],
    "Replit": ["this is a replit script which adds a banner on the top of the page"],
}


def template_comment(builder, html):
    comments = (" ".join(c.lower().split()) for c in re.findall(r"<!--(.*?)-->", html, flags=re.S))
    return any(m in c for c in comments for m in BUILDER_TEMPLATE_COMMENTS.get(builder, []))


def typescript_entry_beside_importmap(lc):
    # AI Studio's no-build template: an import map and a TypeScript module entry ("index.tsx"), or, in newer
    # exports, no module script at all beside the empty mount point (the builder's preview adds the entry).
    if "importmap" not in lc:
        return False
    if re.search(r"<script[^>]*\bsrc=[\"']?[^\"' >]+\.tsx?[\"' >]", lc):
        return True
    return not re.search(r"<script[^>]*\btype=[\"']?module", lc) and '<div id="root"></div>' in lc


def caret_ranges_in_importmap(lc):
    # The same template writes package.json ranges into the map: "name" and "name/" both at "@^".
    for name in re.findall(r'"([^"\s]+)/"\s*:\s*"[^"]*@\^', lc):
        if re.search(r'"' + re.escape(name) + r'"\s*:\s*"[^"]*@\^', lc):
            return True
    return False


def read_manifest(path):
    rows = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("//"):
            continue
        try:
            rows.append(json.loads(line))
        except json.JSONDecodeError as e:
            sys.exit(f"{path}:{number}: {e}")
    return rows


def git_dir(mirrors, repo):
    return mirrors / repo.replace("/", "+") / "repo"


def materialise(row, mirrors, pages):
    gd = git_dir(mirrors, row["repo"])
    if not gd.is_dir():
        return None, f"no mirror of {row['repo']} under {mirrors}"
    out = subprocess.run(["git", "--git-dir", str(gd), "show", f"{row['commit']}:{row['path']}"],
                         capture_output=True)
    if out.returncode != 0:
        return None, out.stderr.decode("utf-8", "replace").strip()
    html = out.stdout.decode("utf-8", "replace")
    if row.get("format") == "markdown":
        html = markdown_page(html, row.get("lang", "en"))
    target = pages / f"{row['id']}.html"
    target.write_text(html, encoding="utf-8")
    return target, html


def inline_markdown(text):
    text = html_escape(text, quote=False)
    text = re.sub(r"!\[([^\]]*)\]\(([^)\s]+)[^)]*\)", r'<img alt="\1" src="\2">', text)
    text = re.sub(r"\[([^\]]+)\]\(([^)\s]+)[^)]*\)", r'<a href="\2">\1</a>', text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"<strong>\1</strong>", text)
    return re.sub(r"`([^`]+)`", r"<code>\1</code>", text)


def markdown_page(text, lang):
    """A post kept as Markdown (a generator's committed output, a blog's source) as one plain page: its title,
    headings, paragraphs, lists, links and code, in the same neutral frame for every such post, so that what
    tells two posts apart is their writing. No byline is written for anyone."""
    title = ""
    if text.startswith("---"):
        end = text.find("\n---", 3)
        front, text = (text[3:end], text[end + 4:]) if end > 0 else ("", text)
        if m := re.search(r"^title:\s*(.+)$", front, flags=re.M):
            title = m.group(1).strip().strip("'\"")
    body, paragraph, in_list, in_code = [], [], False, False

    def flush():
        nonlocal in_list
        if paragraph:
            body.append("<p>" + inline_markdown(" ".join(paragraph)) + "</p>")
            paragraph.clear()
        if in_list:
            body.append("</ul>")
            in_list = False

    for line in text.splitlines():
        if line.strip().startswith("```"):
            flush()
            body.append("</code></pre>" if in_code else "<pre><code>")
            in_code = not in_code
        elif in_code:
            body.append(html_escape(line, quote=False))
        elif m := re.match(r"^(#{1,6})\s+(.*)", line):
            flush()
            level = len(m.group(1))
            if level == 1 and not title:
                title = m.group(2).strip()
            body.append(f"<h{level}>{inline_markdown(m.group(2).strip())}</h{level}>")
        elif m := re.match(r"^\s*(?:[-*+]|\d+\.)\s+(.*)", line):
            if paragraph:
                flush()
            if not in_list:
                body.append("<ul>")
                in_list = True
            body.append("<li>" + inline_markdown(m.group(1)) + "</li>")
        elif not line.strip():
            flush()
        else:
            paragraph.append(line.strip())
    flush()
    if in_code:
        body.append("</code></pre>")
    heading = "" if any(b.startswith("<h1>") for b in body) else f"<h1>{html_escape(title, quote=False)}</h1>"
    return (f'<!doctype html><html lang="{lang}"><head><meta charset="utf-8"><title>{html_escape(title, quote=False)}'
            f"</title></head><body><main><article>{heading}" + "\n".join(body) + "</article></main></body></html>\n")


# Saved pages carry no address of their own. Every page, whatever its label, is opened at addresses drawn from
# one pool by a hash of its id alone, so that no address tells a label: ordinary sites, sites whose host carries
# account-security words, free hosting, and a brand's own hosts, each with one of the same paths.
ADDRESS_POOL = {
    "ordinary": ["https://www.{name}.com", "https://{name}.net", "https://www.{name}.de", "https://{name}.org"],
    "risky": ["https://login.{name}.com", "https://docs.{name}.org", "https://webmail.{name}.de",
              "https://support.{name}.net", "https://account-portal-{n}.com"],
    "free": ["https://{name}.github.io", "https://{name}.netlify.app", "https://{name}.pages.dev",
             "https://{name}.vercel.app"],
    "brand": ["https://www.paypal.com", "https://accounts.google.com", "https://github.com",
              "https://login.microsoftonline.com"],
}
ADDRESS_PATHS = ["/", "/index.html", "/login", "/app/"]
SITE_WORDS = ["harbour", "lindqvist", "orchard", "kestrel", "fernleaf", "tasknera", "bakery", "ledger"]
ADDRESSES_PER_PAGE = 3


def _pick(items, key):
    return items[int.from_bytes(hashlib.sha256(key.encode()).digest()[:4], "big") % len(items)]


def page_urls(row, count=ADDRESSES_PER_PAGE):
    """`count` addresses for the page of `row`, of as many kinds of the pool, chosen by its id only."""
    kinds = sorted(ADDRESS_POOL, key=lambda k: hashlib.sha256(f"{row['id']}:{k}".encode()).digest())
    out = []
    for k, kind in enumerate(kinds[:count]):
        key = f"{row['id']}:{kind}:{k}"
        n = int.from_bytes(hashlib.sha256(key.encode()).digest()[4:8], "big") % 1000
        host = _pick(ADDRESS_POOL[kind], key + ":host").format(name=f"{_pick(SITE_WORDS, key + ':name')}-{n}", n=n)
        out.append(host + _pick(ADDRESS_PATHS, key + ":path"))
    return out


def page_url(row, index):
    # The one address the rules' figures here open a page at: the same ordinary kind for every label.
    return f"https://site-{index}.test/"


def gold_row(row, index, target, html):
    labels = {"ai_built": None, "slop": None, "spoof": None}
    builder = None
    if row["label"] == "ai_built":
        labels.update(ai_built=True, spoof=False)
        lc = re.sub(r"<!--.*?-->", "", html, flags=re.S).lower()  # a comment about a mark is none
        marked = any(m in lc for m in BUILDER_MARKS.get(row["builder"], [])) or template_comment(row["builder"], html) or (
            row["builder"] == "Google AI Studio" and (typescript_entry_beside_importmap(lc) or
                                                 caret_ranges_in_importmap(lc)))
        builder = row["builder"] if marked else f"{row['builder']} (no mark in HTML)"
        stratum = "builder" if marked else "builder-unmarked"
    elif row["label"] == "human":
        # A post shown in the neutral frame of markdown_page says nothing of how its site was built.
        labels.update(ai_built=None if row.get("format") == "markdown" else False, slop=False, spoof=False)
        stratum = row["stratum"]
    elif row["label"] == "slop":
        labels.update(slop=True, spoof=False)
        stratum = row["stratum"]
    else:
        labels.update(spoof=True)
        stratum = row["stratum"]
    return {"id": row["id"], "url": page_url(row, index), "html": str(target), "labels": labels,
            "stratum": stratum, "builder": builder, "split": row["part"], "mark": row.get("mark"), "repo": row["repo"],
            **({"model_split": row["model_split"]} if "model_split" in row else {})}


def page_digest(g):
    return hashlib.sha256(Path(g["html"]).read_bytes()).hexdigest()


def seen_in_tuning(gold_rows):
    """Held-out rows whose pages are byte for byte tuning pages, each with that tuning page's id. Kit
    collections copy each other, so a split by repository still puts some pages in both parts; measured as
    held-out, such a page would be one the rules were written from."""
    tuning = {}
    for g in gold_rows:
        if g["split"] == "tuning":
            tuning.setdefault(page_digest(g), g["id"])
    return {g["id"]: tuning[d] for g in gold_rows if g["split"] in HELD_OUT and (d := page_digest(g)) in tuning}


NEAR_COPY = 0.9


def page_tokens(g):
    # White space normalised away; tag brackets split words apart so that minified and indented copies of the
    # same markup give the same sequence.
    return re.findall(r"[^\s<>]+", Path(g["html"]).read_text(encoding="utf-8", errors="replace"))


def closest_near_copy(tokens, candidates):
    """The (id, ratio) of the candidate (id, tokens) closest to `tokens` with a ratio of NEAR_COPY or more, or
    None. The ratio is difflib's 2*M/T over the two token sequences, without autojunk (markup repeats a few
    tokens everywhere, which would otherwise be ignored). The length bound and the token-multiset bound
    (real_quick_ratio, quick_ratio) are upper bounds of the ratio, so most pairs are dropped before the
    costly matching, and the candidates are tried from the likeliest."""
    matcher = difflib.SequenceMatcher(None, autojunk=False)
    matcher.set_seq2(tokens)
    bounds = []
    for candidate_id, candidate in candidates:
        matcher.set_seq1(candidate)
        if matcher.real_quick_ratio() >= NEAR_COPY and (q := matcher.quick_ratio()) >= NEAR_COPY:
            bounds.append((q, candidate_id, candidate))
    best = None
    for q, candidate_id, candidate in sorted(bounds, key=lambda b: -b[0]):
        if best and q <= best[1]:
            break
        matcher.set_seq1(candidate)
        if (r := matcher.ratio()) >= NEAR_COPY and (not best or r > best[1]):
            best = (candidate_id, r)
    return best


# Kit pages are one template dressed again: collections copy a brand's sign-in page and change its texts,
# addresses and scripts, which moves the token ratio below NEAR_COPY while the page is the same. Its markup
# skeleton (the elements in order, each with its id and class names; no text, no other attribute) stays: two
# kits whose skeletons have a ratio of SAME_TEMPLATE or more share a template.
SAME_TEMPLATE = 0.8


def page_skeleton(g):
    html = Path(g["html"]).read_text(encoding="utf-8", errors="replace")
    html = re.sub(r"<(script|style)\b.*?</\1\s*>", "", html, flags=re.S | re.I)
    out = []
    for tag in re.finditer(r"<([a-zA-Z][a-zA-Z0-9-]*)([^>]*)>", html):
        name, attrs = tag.group(1).lower(), tag.group(2)
        marks = [v for _, v in re.findall(r"\b(id|class)\s*=\s*[\"']([^\"']*)[\"']", attrs, flags=re.I)]
        out.append(name + ("." + ".".join(" ".join(marks).split()) if marks else ""))
    return out


def closest_template(skeleton, candidates):
    """The (id, ratio) of the candidate (id, skeleton) closest to `skeleton` at SAME_TEMPLATE or more, or None."""
    matcher = difflib.SequenceMatcher(None, autojunk=False)
    matcher.set_seq2(skeleton)
    best = None
    for candidate_id, candidate in candidates:
        matcher.set_seq1(candidate)
        if matcher.real_quick_ratio() < SAME_TEMPLATE or matcher.quick_ratio() < SAME_TEMPLATE:
            continue
        if (r := matcher.ratio()) >= SAME_TEMPLATE and (not best or r > best[1]):
            best = (candidate_id, r)
    return best


def kit_templates_of_tuning(gold_rows, exclude):
    """Held-out kits (other than those in `exclude`) that share a template with a tuning kit, each with that
    kit and the skeleton ratio."""
    tuning = [(g["id"], page_skeleton(g)) for g in gold_rows if g["split"] == "tuning" and g["labels"]["spoof"]]
    found = {}
    for g in gold_rows:
        if g["split"] in HELD_OUT and g["labels"]["spoof"] and g["id"] not in exclude:
            if best := closest_template(page_skeleton(g), tuning):
                found[g["id"]] = best
    return found


def near_copies_of_tuning(gold_rows, exclude):
    """Held-out rows (other than those in `exclude`) whose pages are near copies of a tuning page, each with
    the closest such tuning page and the ratio."""
    tuning = [(g["id"], page_tokens(g)) for g in gold_rows if g["split"] == "tuning"]
    found = {}
    for g in gold_rows:
        if g["split"] in HELD_OUT and g["id"] not in exclude and (best := closest_near_copy(page_tokens(g), tuning)):
            found[g["id"]] = best
    return found


def kit_copies_across_collections(gold_rows, exclude, repo_of):
    """Held-out kits (other than those in `exclude`) that are the same page as, a near copy of, or of the same
    template as an earlier held-out kit of another collection, each with that kit and the ratio: collections
    copy kit pages from each other, and one page counted once per collection would weigh a template by how
    often it was copied."""
    kept, found = [], {}
    for g in gold_rows:
        if g["split"] not in HELD_OUT or g["labels"]["spoof"] is not True or g["id"] in exclude:
            continue
        tokens, skeleton = page_tokens(g), page_skeleton(g)
        others = [(i, t) for i, t, _, repo in kept if repo != repo_of[g["id"]]]
        templates = [(i, k) for i, _, k, repo in kept if repo != repo_of[g["id"]]]
        if best := closest_near_copy(tokens, others) or closest_template(skeleton, templates):
            found[g["id"]] = best
        else:
            kept.append((g["id"], tokens, skeleton, repo_of[g["id"]]))
    return found


def left_out_of_held_out(gold_rows, repo_of, held_out=True, markdown=frozenset()):
    """Held-out rows that are tuning pages, near copies of them, kits of a tuning kit's template, or copies
    of an earlier held-out kit of another collection, each with the row it copies; printed as found. Posts kept as
    Markdown (ids in `markdown`) are long texts whose pairwise matching would take hours: they are checked for
    identical bytes only."""
    seen = seen_in_tuning(gold_rows)
    gold_rows = [g for g in gold_rows if g["id"] not in markdown]
    near = near_copies_of_tuning(gold_rows, seen) if held_out else {}
    if held_out and seen:
        print(f"{len(seen)} held-out pages are tuning pages byte for byte and are left out of the held-out part:")
        for heldout_id, tuning_id in seen.items():
            print(f"  {heldout_id} = {tuning_id}")
    if near:
        print(f"{len(near)} held-out pages are near copies of tuning pages (ratio {NEAR_COPY} or more) and are left"
              " out of the held-out part:")
        for heldout_id, (tuning_id, ratio) in near.items():
            print(f"  {heldout_id} ~ {tuning_id} ({ratio:.3f})")
    seen = {**seen, **{k: v[0] for k, v in near.items()}}
    templates = kit_templates_of_tuning(gold_rows, seen) if held_out else {}
    if templates:
        print(f"{len(templates)} held-out kits share a template with a tuning kit (markup skeleton ratio"
              f" {SAME_TEMPLATE} or more) and are left out of the held-out part:")
        for heldout_id, (tuning_id, ratio) in templates.items():
            print(f"  {heldout_id} ~ {tuning_id} ({ratio:.3f})")
    seen = {**seen, **{k: v[0] for k, v in templates.items()}}
    kit_copies = kit_copies_across_collections(gold_rows, seen, repo_of) if held_out else {}
    if kit_copies:
        print(f"{len(kit_copies)} held-out kits are copies of a held-out kit of another collection (ratio {NEAR_COPY}"
              f" or more, or a skeleton ratio of {SAME_TEMPLATE} or more) and are counted once, under that kit:")
        for heldout_id, (first_id, ratio) in kit_copies.items():
            print(f"  {heldout_id} ~ {first_id} ({ratio:.3f})")
    seen = {**seen, **{k: v[0] for k, v in kit_copies.items()}}
    return seen


def run_eval(quorvel, gold, split, as_json):
    cmd = [str(quorvel), "eval", "--gold", str(gold), "--split", split] + (["--json"] if as_json else [])
    return subprocess.run(cmd, capture_output=True, text=True)


LIKELY, POSSIBLY = 70, 40
PARTS = ("tuning", "heldout", "fresh")
HELD_OUT = ("heldout", "fresh")  # parts no rule is written from
SPOOF_LEVELS = ("some", "high")  # at "some" or above


def scan(quorvel, gold_row):
    cmd = [str(quorvel), "scan", "--file", gold_row["html"], "--url", gold_row["url"], "--json"]
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout)["report"]


def page_figures(quorvel, gold_rows, repo_of):
    """Per (part, group) counts from one scan of every page, and the near misses. Kits are also counted per
    collection (`repo_of`: row id to repository): a part's kit figure may otherwise be one collection's."""
    counts, near = {}, []
    for g in gold_rows:
        report = scan(quorvel, g)
        if report is None:
            continue
        labels = g["labels"]
        if labels["spoof"] is False:
            # Pages that impersonate nobody, at "some" or above: the kits' false-positive figure.
            spoof = report.get("spoof") or {}
            c = counts.setdefault((g["split"], "not a kit: impersonation at \"some\"+"), [0, 0])
            c[0] += spoof.get("level") in SPOOF_LEVELS
            c[1] += 1
        if labels["ai_built"] is not None:
            group = g["builder"] or f"human: {g['stratum']}"
            hit = report["score"] >= LIKELY
            groups = [group]
            if labels["ai_built"]:
                # The figure from the marks read by hand, which no rule table decides.
                read = "mark read in HTML" if g["mark"] else "no mark read in HTML"
                groups += [f"read: all builders, {read}", f"read: {g['builder'].split(' (')[0]}, {read}"]
            else:
                groups.append("read: all human pages")
            for name in groups:
                c = counts.setdefault((g["split"], name), [0, 0])
                c[0] += hit
                c[1] += 1
            if labels["ai_built"] and POSSIBLY <= report["score"] < LIKELY:
                signals = ", ".join(f"{s['id']} {s['weight']}" for s in report["signals"] if s["weight"])
                near.append(f"{g['split']:8} {g['builder']:28} {report['score']:3} {g['id']}: {signals}")
        elif labels["spoof"]:
            spoof = report.get("spoof") or {}
            for group in (f"kit: {g['stratum']}", f"kit: {g['stratum']} from {repo_of[g['id']]}", "read: all kits"):
                c = counts.setdefault((g["split"], group), [0, 0])
                c[0] += spoof.get("level") in SPOOF_LEVELS
                c[1] += 1
    return counts, near


def print_page_figures(counts, near):
    print("\n== pages one by one: likely AI-built (builders), flagged (human), at \"some\" or above (kits)")
    groups = sorted({g for _, g in counts})
    print(f"  {'group':52} {'tuning':>10} {'heldout':>10} {'fresh':>10}")
    for group in groups:
        cells = []
        for split in PARTS:
            hit, n = counts.get((split, group), (0, 0))
            cells.append(f"{hit}/{n}" if n else "-")
        print(f"  {group:52} {cells[0]:>10} {cells[1]:>10} {cells[2]:>10}")
    print("\n== near misses (builder pages between the possibly and likely lines)")
    for line in sorted(near):
        print("  " + line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quorvel", default=str(HERE.parents[2] / "build/src/main/quorvel"))
    ap.add_argument("--mirrors", default=os.environ.get("QUORVEL_MIRRORS", "/work/.mirror"))
    cache_home = os.environ.get("XDG_CACHE_HOME", str(Path.home() / ".cache"))
    ap.add_argument("--cache", default=str(Path(cache_home) / "quorvel-real-eval"))
    ap.add_argument("--manifest", default=str(HERE / "manifest.jsonl"))
    ap.add_argument("--json", action="store_true", help="print eval's JSON reports")
    ap.add_argument("--pages", action="store_true", help="scan each page and print per-builder figures")
    ap.add_argument("--part", choices=PARTS, action="append",
                    help="run only this part (repeatable); rules are written from the tuning part alone")
    args = ap.parse_args()

    cache = Path(args.cache).resolve()
    if HERE.parents[2] in cache.parents:
        sys.exit(f"the cache {cache} is inside the work tree; pass --cache elsewhere")
    pages = cache / "pages"
    pages.mkdir(parents=True, exist_ok=True)
    rows = read_manifest(Path(args.manifest))
    ids = [r["id"] for r in rows]
    if len(set(ids)) != len(ids):
        sys.exit("manifest ids are not unique")

    parts = args.part or list(PARTS)
    gold_rows, missing = [], []
    # Both parts are read even when one is asked for: a held-out page is told apart from the tuning pages.
    for index, row in enumerate(rows):
        target, html = materialise(row, Path(args.mirrors), pages)
        if target is None:
            if row["part"] in parts:
                missing.append(f"{row['id']}: {html}")
            continue
        gold_rows.append(gold_row(row, index, target, html))
    repo_of = {r["id"]: r["repo"] for r in rows}
    markdown = {r["id"] for r in rows if r.get("format") == "markdown"}
    seen = left_out_of_held_out(gold_rows, repo_of, any(p in HELD_OUT for p in parts), markdown)
    gold_rows = [g for g in gold_rows if g["split"] in parts and g["id"] not in seen]
    gold_lines = [json.dumps(g) for g in gold_rows]
    gold = cache / "gold.jsonl"
    gold.write_text("\n".join(gold_lines) + "\n", encoding="utf-8")
    print(f"{len(gold_lines)} pages in {gold}; {len(missing)} missing")
    for m in missing:
        print(f"  missing {m}")

    status = 0
    for split in parts:
        result = run_eval(args.quorvel, gold, split, args.json)
        print(f"\n== {split}\n{result.stdout}", end="")
        if result.returncode != 0:
            print(result.stderr, file=sys.stderr, end="")
            status = 1
    if args.pages:
        print_page_figures(*page_figures(args.quorvel, gold_rows, repo_of))
    return status


if __name__ == "__main__":
    sys.exit(main())
