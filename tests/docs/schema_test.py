#!/usr/bin/python3
"""The report schema against the documents kavrel writes.

    schema_test.py SCHEMA GOLDEN_DIR [KAVREL]

Every JSON document among the end-to-end golden outputs must be valid, with
"kavrel_version" as its last key; so must the document of a run of KAVREL on
this machine's real /proc (with no command on PATH, so that nothing is run and
the values that need a command are null). Wrong documents, made from a valid
one by the mutations of the REJECTED table, must be refused: a key removed or
added, a value of the wrong type, outside its values or its range, a null where
none is allowed, a list longer than kavrel ever writes. Python's own json
module and Debian's python3-jsonschema are all it needs.
"""

import copy
import json
import os
import pathlib
import subprocess
import sys
import tempfile

from jsonschema import Draft202012Validator

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def document_in(text):
    """The JSON document of a standard output: all of it, or, where run-flow
    messages stand before it, everything from the line holding only "{"."""
    try:
        return json.loads(text)
    except json.JSONDecodeError:
        pass
    lines = text.split("\n")
    if "{" not in lines:
        return None
    return json.loads("\n".join(lines[lines.index("{"):]))


def errors_of(validator, doc):
    return sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))


def check_closed(node, where):
    """Every object in the schema names its keys, requires them and allows no
    others (the two optional top-level objects aside)."""
    if isinstance(node, dict):
        if node.get("type") == "object":
            props = set(node.get("properties", {}))
            if node.get("additionalProperties") is not False:
                fail(f"schema: {where} does not set additionalProperties to false")
            optional = {"linux_system_state", "selinux_status"} if where == "#" else set()
            if set(node.get("required", [])) != props - optional:
                fail(f"schema: {where} does not require exactly its keys")
        for key, value in node.items():
            check_closed(value, f"{where}/{key}")
    elif isinstance(node, list):
        for i, value in enumerate(node):
            check_closed(value, f"{where}/{i}")


def at(doc, path):
    """The container holding the last element of `path`, which must exist."""
    node = doc
    for key in path[:-1]:
        node = node[key]
    if isinstance(node, dict) and path[-1] not in node:
        raise KeyError(f"{path}: no such key in the base document")
    if isinstance(node, list) and not path[-1] < len(node):
        raise IndexError(f"{path}: no such element in the base document")
    return node


def removed(path):
    def apply(doc):
        del at(doc, path)[path[-1]]
    return apply


def replaced(path, value):
    def apply(doc):
        at(doc, path)[path[-1]] = value
    return apply


def added(path, value):
    def apply(doc):
        node = doc
        for key in path:
            node = node[key]
        node["unexpected"] = value
    return apply


def appended(path, item=None):
    """One more item at the end of the list at `path`: `item`, or a copy of
    the list's first item."""
    def apply(doc):
        items = at(doc, path)[path[-1]]
        items.append(copy.deepcopy(items[0] if item is None else item))
    return apply


def grown(path, length):
    """The list at `path` made `length` items long with copies of its first."""
    def apply(doc):
        items = at(doc, path)[path[-1]]
        items.extend(copy.deepcopy(items[0]) for _ in range(length - len(items)))
    return apply


SS = ["selinux_status"]
LS = ["linux_system_state"]
G = ["avc_denial_groups", 0]     # a group with a boolean verdict (see main)
GB = G + ["booleans", 0]

# Each must be rejected. Paths name places that the base document has; a row
# per wrong value, grouped by the key it breaks.
REJECTED = [
    # keys missing or unknown
    ("top-level key removed", removed(["present"])),
    ("null text key removed", removed(["policy_version"])),
    ("kavrel_version removed", removed(["kavrel_version"])),
    ("boolean's key removed", removed(["booleans", 0, "pending"])),
    ("extended status key removed", removed(SS + ["avc_stats"])),
    ("nested os_info removed", removed(LS + ["os_info"])),
    ("process key removed", removed(LS + ["processes", 0, "selinux_context"])),
    ("overview key removed", removed(LS + ["ps_overview", 0, "command"])),
    ("key added at the top", added([], 1)),
    ("key added to os_info", added(LS + ["os_info"], "x")),
    ("key added to a denial", added(SS + ["avc_denials", 0], "x")),
    ("key added to the counters", added(SS + ["avc_stats"], 0)),
    # the head and the version
    ("present as a string", replaced(["present"], "true")),
    ("current_mode outside its values", replaced(["current_mode"], "Enforcing")),
    ("current_mode null", replaced(["current_mode"], None)),
    ("configured_mode a number", replaced(["configured_mode"], 1)),
    ("configured_mode with a space after it", replaced(["configured_mode"], "Enforcing ")),
    ("configured_mode cut short", replaced(["configured_mode"], "enforcin")),
    ("configured_mode empty", replaced(["configured_mode"], "")),
    ("policy_version in words", replaced(["policy_version"], "thirty-three")),
    ("policy_version negative", replaced(["policy_version"], "-33")),
    ("kavrel_version not a version", replaced(["kavrel_version"], "latest")),
    ("kavrel_version null", replaced(["kavrel_version"], None)),
    # which machine and when
    ("host_name removed", removed(["host_name"])),
    ("host_name null", replaced(["host_name"], None)),
    ("generated_at in local time", replaced(["generated_at"], "2027-01-05T01:06:00+01:00")),
    ("generated_at without seconds", replaced(["generated_at"], "2027-01-05T00:06Z")),
    ("generated_at as a date", replaced(["generated_at"], "2027-01-05")),
    ("generated_at in month 13", replaced(["generated_at"], "2027-13-05T00:06:00Z")),
    ("generated_at null", replaced(["generated_at"], None)),
    # booleans and warnings
    ("booleans null", replaced(["booleans"], None)),
    ("a boolean's value as 1", replaced(["booleans", 0, "current"], 1)),
    ("a boolean's name null", replaced(["booleans", 0, "name"], None)),
    ("a boolean's name empty", replaced(["booleans", 0, "name"], "")),
    ("a boolean given twice", appended(["booleans"])),
    ("a warning that is not text", replaced(["warnings"], [{"text": "x"}])),
    # processes and the overview
    ("pid as text", replaced(LS + ["processes", 0, "pid"], "1")),
    ("process pid negative", replaced(LS + ["processes", 0, "pid"], -1)),
    ("process pid 0", replaced(LS + ["processes", 0, "pid"], 0)),
    ("limits as a list", replaced(LS + ["processes", 0, "limits"], ["a", "b"])),
    ("overview context null", replaced(LS + ["ps_overview", 0, "selinux_context"], None)),
    ("overview pid negative", replaced(LS + ["ps_overview", 0, "pid"], -812)),
    ("vsz as a fraction", replaced(LS + ["ps_overview", 0, "vsz"], 1.5)),
    ("vsz negative", replaced(LS + ["ps_overview", 0, "vsz"], -1)),
    ("rss negative", replaced(LS + ["ps_overview", 0, "rss"], -95)),
    # the extended status
    ("counter as text", replaced(SS + ["avc_stats", "hits"], "12")),
    ("counter negative", replaced(SS + ["avc_stats", "misses"], -1)),
    ("avc_stats a list", replaced(SS + ["avc_stats"], [])),
    ("module as a bare name", replaced(SS + ["loaded_modules", 0], "base")),
    ("module name empty", replaced(SS + ["loaded_modules", 0, "name"], "")),
    ("policy_enforcement outside its values", replaced(SS + ["policy_enforcement"], "banana")),
    ("policy_enforcement as the enforce file's text", replaced(SS + ["policy_enforcement"], "1")),
    ("extended policy_version in words", replaced(SS + ["policy_version"], "thirty-three")),
    ("alternative policy null", replaced(SS + ["alternative_policies"], [None])),
    ("alternative policy twice", replaced(SS + ["alternative_policies"], ["mls", "mls"])),
    ("denial count 0", replaced(SS + ["avc_denials", 0, "count"], 0)),
    ("denial message over 2000 characters", replaced(SS + ["avc_denials", 0, "message"], "x" * 2001)),
    ("11 denials", grown(SS + ["avc_denials"], 11)),
    ("relabel file count as text", replaced(SS + ["relabel_paths", 0, "file_count"], "3")),
    ("relabel file count 0", replaced(SS + ["relabel_paths", 0, "file_count"], 0)),
    ("relative relabel path", replaced(SS + ["relabel_paths", 0, "path"], "var/www")),
    ("1001 relabel paths", grown(SS + ["relabel_paths"], 1001)),
    ("denial groups removed", removed(["avc_denial_groups"])),
    ("policy source removed", removed(["avc_policy_source"])),
    ("group key removed", removed(G + ["permissive_domain"])),
    ("key added to a group", added(G, "x")),
    ("key added to a group's boolean", added(GB, 1)),
    ("verdict outside its values", replaced(G + ["verdict"], "missing_rule")),
    ("group count 0", replaced(G + ["count"], 0)),
    ("group without permissions", replaced(G + ["permissions"], [])),
    ("a permission twice", replaced(G + ["permissions"], ["read", "read"])),
    ("six commands", replaced(G + ["commands"], list("abcdef"))),
    ("fix as a list", replaced(G + ["fix"], ["setsebool -P x on"])),
    ("constraint empty", replaced(G + ["constraint"], "")),
    ("a boolean's current as text", replaced(GB + ["current"], "off")),
    ("permissive_domain null", replaced(G + ["permissive_domain"], None)),
    ("explain error as a number", replaced(["avc_explain_error"], 3)),
    ("findings removed", removed(["findings"])),
    ("unread sources removed", removed(["unread_sources"])),
    ("a finding's fix removed", removed(["findings", 0, "fix"])),
    ("key added to a finding", added(["findings", 0], "x")),
    ("a finding of an unknown id", replaced(["findings", 0, "id"], "something-else")),
    ("a severity outside its values", replaced(["findings", 0, "severity"], "critical")),
    ("a title of two lines", replaced(["findings", 0, "title"], "one\ntwo")),
    ("evidence of eleven items", replaced(["findings", 0, "evidence"], ["e"] * 11)),
    ("an empty fix", replaced(["findings", 0, "fix"], "")),
    ("a fix as a list", replaced(["findings", 0, "fix"], ["setenforce 1"])),
    ("an unread source without its reason", removed(["unread_sources", 0, "reason"])),
    ("an unread source as a bare command", replaced(["unread_sources", 0], "sudo dmesg")),
]

# Each must be accepted: the absent values the document allows, and the
# boundaries of what it allows.
ACCEPTED = [
    ("without the extended status", removed(SS)),
    ("without the Linux system state", removed(LS)),
    ("counters null", replaced(SS + ["avc_stats"], None)),
    ("one counter null", replaced(SS + ["avc_stats", "frees"], None)),
    ("counters 0", replaced(SS + ["avc_stats", "hits"], 0)),
    ("relabel count null", replaced(SS + ["relabel_paths", 0, "file_count"], None)),
    ("process details all null", lambda doc: doc[LS[0]]["processes"][0].update(
        {"name": None, "limits": None, "cgroup": None, "selinux_context": None})),
    ("policy type empty", replaced(["policy_type"], "")),
    ("configured_mode in capitals, as SELinux reads it", replaced(["configured_mode"], "Enforcing")),
    ("configured_mode disabled", replaced(["configured_mode"], "DISABLED")),
    ("policy_enforcement null", replaced(SS + ["policy_enforcement"], None)),
    ("the relabel root", replaced(SS + ["relabel_paths", 0, "path"], "/")),
    ("10 denials", grown(SS + ["avc_denials"], 10)),
    ("1000 relabel paths", grown(SS + ["relabel_paths"], 1000)),
    ("no denial groups, their policy read", lambda doc: doc.update(
        {"avc_denial_groups": [], "avc_policy_source": "/sys/fs/selinux/policy"})),
    ("groups not explained", replaced(["avc_explain_error"], "no policy could be read")),
    ("no findings, every source read", lambda doc: doc.update({"findings": [], "unread_sources": []})),
    ("a finding without a fix", replaced(["findings", 0, "fix"], None)),
    ("evidence of ten items", replaced(["findings", 0, "evidence"], ["e"] * 9 + ["and 3 more"])),
]


def live_document(kavrel):
    """A run over the real /proc, with nothing on PATH to run."""
    with tempfile.TemporaryDirectory() as empty:
        env = {"PATH": empty, "LANG": "C.UTF-8"}
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        run = subprocess.run([kavrel, "--json"], cwd=empty, capture_output=True, text=True,
                             env=env, timeout=120)
    if run.returncode not in (0, 1):
        fail(f"live run: status {run.returncode}, stderr {run.stderr!r}")
        return None
    return document_in(run.stdout)


def main():
    schema_path, golden_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    kavrel = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    schema = json.loads(schema_path.read_text())
    Draft202012Validator.check_schema(schema)
    check_closed(schema, "#")
    validator = Draft202012Validator(schema)

    documents = {}
    for path in sorted(golden_dir.glob("*.stdout")) + sorted(golden_dir.glob("*.json")):
        doc = document_in(path.read_text())
        if doc is not None:
            documents[path.name] = doc
    if not documents:
        fail(f"no JSON document among {golden_dir}/*.stdout")
    if kavrel:
        doc = live_document(kavrel)
        if doc is None:
            fail("the live run printed no JSON document")
        elif not doc.get("linux_system_state", {}).get("processes"):
            fail("the live run listed no process")
        else:
            documents["run over /proc"] = doc
    for name, doc in documents.items():
        for error in errors_of(validator, doc):
            fail(f"{name}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
        # An order the schema cannot state: the version closes the document.
        if list(doc)[-1:] != ["kavrel_version"]:
            fail(f"{name}: the last key is {list(doc)[-1:]}, not kavrel_version")

    # A base with every kind of record: the golden document with the most kinds
    # (the largest of them), with a process record of the live run (or a
    # made-up one) and an unread source where it has none.
    golden = [doc for name, doc in documents.items() if name.endswith((".stdout", ".json"))]

    def kinds(doc):
        lists = [doc.get("booleans"), doc.get("findings"), doc.get("unread_sources"),
                 doc.get("avc_denial_groups")]
        lists += [doc.get(SS[0], {}).get(k) for k in ("loaded_modules", "avc_denials", "relabel_paths")]
        return sum(1 for v in lists if v), len(json.dumps(doc))
    base = copy.deepcopy(max((doc for name, doc in documents.items() if name.endswith(".stdout")),
                             key=kinds))
    if not base.get("unread_sources"):
        base["unread_sources"] = [{"source": "sudo dmesg", "reason": "timed out after 10 seconds"}]
    if not base[LS[0]]["processes"]:
        live = documents.get("run over /proc")
        base[LS[0]]["processes"] = live[LS[0]]["processes"][:1] if live else [
            {"pid": 1, "name": "/sbin/init", "limits": "Limit\n", "cgroup": "0::/init.scope",
             "selinux_context": None}]
    # Denial groups of every verdict found, one with booleans first.
    groups = [g for doc in golden for g in doc["avc_denial_groups"]]
    with_booleans = [g for g in groups if g["booleans"]]
    if not with_booleans:
        fail("no golden document has a denial group with booleans")
    else:
        base["avc_denial_groups"] = with_booleans[:1] + [g for g in groups if not g["booleans"]]
    if errors_of(validator, base):
        fail("the base document for the mutations is not valid")
    for what, mutate in REJECTED:
        doc = copy.deepcopy(base)
        mutate(doc)
        if validator.is_valid(doc):
            fail(f"accepted a document with {what}")
    for what, mutate in ACCEPTED:
        doc = copy.deepcopy(base)
        mutate(doc)
        for error in errors_of(validator, doc):
            fail(f"rejected a document {what}: {error.message}")

    print(f"{len(documents)} documents valid ({', '.join(documents)}); "
          f"{len(REJECTED)} broken ones rejected, {len(ACCEPTED)} variants accepted"
          if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
