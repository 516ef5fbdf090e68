"""Fleet summary of kavrel's saved JSON documents.

Reads, for every host, REPORTS_DIR/NAME.json (kavrel --json as printed on the
host), and when the playbook wrote them NAME.outcome (how the run on the host
ended), NAME.stderr (kavrel's standard error there) and fleet-hosts.txt (the
inventory's hosts in its order, one NAME a line). NAME is the host's
inventory name with "%", "/" and a line feed percent-encoded, and a leading
"." as "%2E", so that no name leaves the folder or hides in it. Every NAME
with a document or an outcome in the folder is a host: those of the list in
its order, then the others in name order.

Writes fleet.csv, fleet.md and fleet.html into REPORTS_DIR, each first to a
temporary file that is renamed into place once all three are whole (mode
0600): one row per host (the page: of at most PAGE_HOSTS hosts, those that
most need a look). One document is read at a time, so memory does not grow
with the documents. The exit statuses are in cli.py.

Everything a document holds is its host's to choose, and some hosts are
hostile: only regular files are read, up to a size limit; a document that
cannot be read or parsed fails its own host and no other; host text is shown
on one line, with invisible and reordering characters as visible escapes, cut
to a bounded length, and written so that neither a spreadsheet, a Markdown
renderer nor a browser takes it for anything but text.

Standard library only: Ansible's own interpreter runs it on the control node.
"""
