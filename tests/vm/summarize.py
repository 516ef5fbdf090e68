#!/usr/bin/env python3
"""summarize.py [--label L] [--before L0 | --all] [ARCH...]: the tables of the results.

Reads $KV_RESULTS/<arch>/<scenario>/ (as run.sh leaves them), or with
--label the scenarios of the runs $KV_RESULTS/<arch>/runs/L-*/, and prints, per
architecture, one row per denial group of each scenario: what audit2why and
audit2allow (-x) say, kavrel's verdict and first remedy, the remedy applied
in the guest and whether a denial of the same kind came back afterwards.
With --before, one row per scenario instead: kavrel's answer in the runs L0
beside its answer now, and whether its first remedy is the expert's kind.
With --all (and --label), every group of kavrel's reports of those runs, not
only the scenarios', beside audit2why and audit2allow over the same denials.
"""
import json, os, re, sys

RESULTS = os.environ.get("KV_RESULTS", "/var/tmp/kavrel-selinux-vm/vm-results")
HERE = os.path.dirname(os.path.abspath(__file__))
CTX = re.compile(r"scontext=\S*?:\S*?:(\S+?)(?::\S*)? tcontext=\S*?:\S*?:(\S+?)(?::\S*)? tclass=(\S+)")


def read(path, default=""):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return default


def key_of(line):
    m = CTX.search(line)
    return " ".join(m.groups()) if m else None


def audit2why(text):
    """key -> sorted distinct causes, in words"""
    out = {}
    # each explanation starts with the denial's line: a raw audit record
    # ("type=AVC ...") or a kernel log line ("[   9.08] audit: type=1400 ...")
    for block in re.split(r"\n(?=type=|\[ *[0-9.]+\] )", text):
        k = key_of(block.split("\n", 1)[0])
        if not k:
            continue
        body = block.split("Was caused by:", 1)
        cause = "?"
        if len(body) == 2:
            lines = [l.strip() for l in body[1].splitlines() if l.strip()]
            first = lines[0] if lines else "?"
            bools = re.findall(r"setsebool -P (\S+) 1", body[1])
            if bools:
                cause = "boolean " + ", ".join(dict.fromkeys(bools))
            elif first.startswith("Missing type enforcement"):
                cause = "missing TE allow rule"
            elif "constraint" in first.lower():
                cause = "constraint"
            elif first.startswith("Unknown - would be allowed"):
                cause = "allowed by the active policy now"
            else:
                cause = first
        out.setdefault(k, [])
        if cause not in out[k]:
            out[k].append(cause)
    return out


def audit2allow(text):
    """key -> rules, from audit2allow's 'allow S T:C perms;' lines"""
    out = {}
    for l in text.splitlines():
        m = re.match(r"(allow|allowxperm) (\S+) (\S+):(\S+) ", l.strip())
        if m:
            t = m.group(2) if m.group(3) == "self" else m.group(3)
            out.setdefault(f"{m.group(2)} {t} {m.group(4)}", []).append(l.strip())
    return out


def short(r):
    """a remedy in a table cell: its command, a module as its rules"""
    cmd = r.get("command") or "(none)"
    if r.get("kind") == "allow_module":
        rules = re.findall(r"(allow(?:xperm)? [^';]*;)", cmd)
        cmd = "module: " + " ".join(dict.fromkeys(rules)) if rules else cmd
    return f"[{r.get('kind')}] {cmd}"


def kv(text):
    return dict(l.split("=", 1) for l in text.splitlines() if "=" in l)


def cell(s):
    return (s or "").replace("|", "\\|").replace("\n", "<br>")


def gone(res, mode):
    v = res.get(f"same_kind_after_{mode}", "")
    if v in ("", "n/a"):
        return "not run"
    rc = res.get(f"retry_rc_{mode}", "")
    # an access that did not even happen proves nothing
    failed = "" if rc == "0" else f" (but the access failed: exit {rc})"
    return ("yes" if v == "0" else f"no ({v})") + failed


def scenarios():
    with open(os.path.join(HERE, "scenarios.list")) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith(("#", "---"))]


def scenario_dir(arch, s, label):
    if not label:
        return os.path.join(RESULTS, arch, s)
    runs = os.path.join(RESULTS, arch, "runs")
    for r in sorted(os.listdir(runs)) if os.path.isdir(runs) else []:
        if r.startswith(label + "-") and os.path.isdir(os.path.join(runs, r, "files", s)):
            return os.path.join(runs, r, "files", s)
    return os.path.join(runs, label, "files", s)


def group_rows(arch, label=None):
    """one dict per denial group of each scenario run, and the scenarios not run"""
    rows, notrun = [], []
    for s in scenarios():
        d = scenario_dir(arch, s, label)
        if not os.path.exists(os.path.join(d, "result.txt")):
            notrun.append(s)
            continue
        keys = [k for k in read(os.path.join(d, "keys.txt")).splitlines() if k]
        why = audit2why(read(os.path.join(d, "audit2why.txt")))
        a2a = audit2allow(read(os.path.join(d, "audit2allow.txt")))
        a2x = audit2allow(read(os.path.join(d, "audit2allow-x.txt")))
        res = kv(read(os.path.join(d, "result.txt")))
        try:
            groups = json.loads(read(os.path.join(d, "kavrel-groups.json"), "[]"))
        except ValueError:
            groups = []
        has_report = os.path.getsize(os.path.join(d, "kavrel", "report.json")) > 0 \
            if os.path.exists(os.path.join(d, "kavrel", "report.json")) else False
        remedy = (read(os.path.join(d, "remedy.label")) or read(os.path.join(d, "remedy.cmd"))).strip()
        if read(os.path.join(d, "remedy.source")).strip() == "kavrel":
            cmd = read(os.path.join(d, "remedy.cmd")).strip()
            remedy = "kavrel's first, as printed" + ("" if "\n" in cmd or len(cmd) > 90 else ": " + cmd)
        if res.get("remedy_rc") != "0":
            remedy += f" (exit {res.get('remedy_rc')})"
        if not keys:
            rows.append({"scenario": s, "first": True, "key": "", "group": "(no denial of this kind logged)",
                         "remedy": "not applied", "gone": "-", "why": "-", "a2a": [], "a2x": [],
                         "verdict": "-", "kfirst": "-", "kothers": ""})
        for i, k in enumerate(keys):
            g = next((g for g in groups if f"{g['source_type']} {g['target_type']} {g['class']}" == k), None)
            row = {"scenario": s, "first": i == 0, "key": k, "group": k, "remedy": remedy,
                   "gone": f"{gone(res, 'permissive')} / {gone(res, 'enforcing')}",
                   "why": "; ".join(why.get(k, ["(not in audit2why)"])),
                   "a2a": a2a.get(k, []), "a2x": a2x.get(k, [])}
            if g is None:
                row["verdict"], row["kfirst"], row["kothers"] = ("no kavrel run" if not has_report else "no such group"), "", ""
            else:
                row["group"] = f"{k} {{ {' '.join(g.get('permissions', []))} }}"
                row["verdict"] = g.get("verdict", "")
                rem = g.get("remedies")
                if rem:
                    row["kfirst"] = short(rem[0])
                    row["kothers"] = "; ".join(short(r) for r in rem[1:])
                else:
                    row["kfirst"] = f"fix: {g.get('fix')}" + (" (no remedies key)" if rem is None else "")
                    row["kothers"] = ""
            rows.append(row)
    return rows, notrun


def side_by_side(rows):
    out = ["| Scenario | Denial group | kavrel verdict | kavrel first remedy | audit2why | Remedy applied | Denial gone (permissive / enforcing) |",
           "|---|---|---|---|---|---|---|"]
    for r in rows:
        out.append("| " + " | ".join(cell(x) for x in [
            r["scenario"] if r["first"] else "〃", r["group"], r["verdict"], r["kfirst"], r["why"],
            r["remedy"] if r["first"] else "〃", r["gone"] if r["first"] else "〃"]) + " |")
    return out


def details(rows):
    out = ["| Scenario | Denial group | audit2allow | audit2allow -x | kavrel's other remedies |", "|---|---|---|---|---|"]
    for r in rows:
        x = "" if r["a2x"] == r["a2a"] else "<br>".join(f"`{cell(x)}`" for x in r["a2x"])
        out.append("| " + " | ".join([
            r["scenario"] if r["first"] else "〃", cell(r["group"]),
            "<br>".join(f"`{cell(x)}`" for x in r["a2a"]), x or "(same)", cell(r["kothers"])]) + " |")
    return out


def compare(arch, label, before):
    """kavrel's answer for each scenario's first group, before and now"""
    now = {r["scenario"]: r for r in group_rows(arch, label)[0] if r["first"]}
    old = {r["scenario"]: r for r in group_rows(arch, before)[0] if r["first"]}
    out = [f"| Scenario | Expert's remedy | kavrel before ({before}) | kavrel now: first remedy | Now the expert's kind |",
           "|---|---|---|---|---|"]
    for s in scenarios():
        if s not in now:
            continue
        d = scenario_dir(arch, s, label)
        kind = read(os.path.join(d, "kavrel-first.txt")).split("\n", 1)[0]
        src = read(os.path.join(d, "remedy.source")).strip()
        o = old.get(s, {})
        out.append("| " + " | ".join(cell(x) for x in [
            s, ((read(os.path.join(d, "remedy.label")) or read(os.path.join(d, "remedy.expert"))
                 or read(os.path.join(d, "remedy.cmd"))).strip().splitlines() or ["?"])[0],
            f"{o.get('verdict', '-')}; {o.get('kfirst', '-').replace(' (no remedies key)', '')}", now[s]["kfirst"],
            "yes" if src == "kavrel" else f"no (first is {kind or 'none'})"]) + " |")
    return out


VERDICT_WORDS = {"allow_rule_missing": "missing TE allow rule", "constraint": "constraint",
                 "allowed_now": "allowed by the active policy now"}


def kavrel_rules(g):
    """the allow and allowxperm rules kavrel would install for a group"""
    for r in g.get("remedies") or []:
        if r.get("kind") == "allow_module":
            return re.findall(r"(allow(?:xperm)? [^';]*;)", r.get("command") or "")
    fix = g.get("fix") or ""
    return [fix] if fix.startswith("allow") else []


def every_group(arch, label):
    """each kavrel group of the runs LABEL-* beside audit2why and audit2allow
    over the same boot's denials: (rows, agreeing verdicts, equal rules)"""
    runs = os.path.join(RESULTS, arch, "runs")
    out = ["| Boot | kavrel group | kavrel verdict | audit2why | Verdicts agree | kavrel's rules | audit2allow (-x) | Rules equal |",
           "|---|---|---|---|---|---|---|---|"]
    n = agree = equal = 0
    for r in sorted(os.listdir(runs)):
        b = os.path.join(runs, r, "files")
        if not r.startswith(label + "-") or not os.path.exists(os.path.join(b, "_boot", "audit2why-all.txt")):
            continue
        try:
            groups = json.loads(read(os.path.join(b, "_kavrel", "report.json"))).get("avc_denial_groups") or []
        except ValueError:
            continue
        why = audit2why(read(os.path.join(b, "_boot", "audit2why-all.txt")))
        a2a = audit2allow(read(os.path.join(b, "_boot", "audit2allow-all.txt")))
        a2x = audit2allow(read(os.path.join(b, "_boot", "audit2allow-x-all.txt")))
        for g in groups:
            k = f"{g['source_type']} {g['target_type']} {g['class']}"
            v = g.get("verdict", "")
            w = why.get(k, ["(not in audit2why)"])
            if v == "boolean":
                names = [x["name"] for x in g.get("booleans") or []]
                ok = len(w) == 1 and w[0].startswith("boolean ") and set(w[0][8:].split(", ")) == set(names)
                vtext = "boolean " + ", ".join(names)
            else:
                ok = w == [VERDICT_WORDS.get(v, v)]
                vtext = v
            mine = kavrel_rules(g)
            theirs = a2x.get(k, []) if any(x.startswith("allowxperm") for x in mine) else a2a.get(k, [])
            if any(x.startswith("allowxperm") for x in mine):
                # audit2allow -x writes the allow rule too; kavrel leaves out one the policy already has
                theirs_cmp = [x for x in theirs if x.startswith("allowxperm")]
            else:
                theirs_cmp = theirs
            same = sorted(mine) == sorted(theirs_cmp)
            vnote, rnote = ("yes" if ok else "NO"), ("yes" if same else "NO")
            if v == "allow_rule_missing" and g.get("constraint") and ok:
                vnote = "yes; kavrel adds that a constraint forbids it too"
                if not mine:
                    same, rnote = True, "kavrel offers no module: the constraint would still deny"
            if v == "allowxperm_missing":
                vnote = "NO: audit2why does not judge the ioctl command"
                if same:
                    rnote = "yes (kavrel leaves out the allow rule the policy has)"
            n += 1; agree += ok; equal += same
            out.append("| " + " | ".join(cell(x) for x in [
                r, f"{k} {{ {' '.join(g.get('permissions', []))} }}", vtext, "; ".join(w),
                vnote, "<br>".join(mine), "<br>".join(theirs), rnote]) + " |")
    return out, n, agree, equal


def main():
    args, label, before, everything = sys.argv[1:], None, None, False
    while args[:1] in (["--label"], ["--before"], ["--all"]):
        if args[0] == "--all":
            everything, args = True, args[1:]
            continue
        if args[0] == "--label":
            label = args[1]
        else:
            before = args[1]
        args = args[2:]
    for arch in args or ["amd64", "arm64"]:
        if everything:
            rows, n, agree, equal = every_group(arch, label)
            print(f"### {arch}: every group of the boots\n")
            print(f"{n} groups: the verdict agrees with audit2why in {agree}, the rules equal audit2allow's "
                  f"(or none where a constraint forbids too) in {equal}.\n")
            print("\n".join(rows))
            print()
            continue
        if before:
            print(f"### {arch}: kavrel before and now\n")
            print("\n".join(compare(arch, label, before)))
            print()
            continue
        rows, notrun = group_rows(arch, label)
        print(f"### {arch}\n")
        print("\n".join(side_by_side(rows)))
        print(f"\nDetails ({arch}):\n")
        print("\n".join(details(rows)))
        if notrun:
            print(f"\nNot run on {arch}: {', '.join(notrun)}")
        print()


if __name__ == "__main__":
    main()
