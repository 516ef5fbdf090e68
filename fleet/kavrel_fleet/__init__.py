"""Fleet summary of kavrel's saved JSON documents.

Reads, for every host, REPORTS_DIR/NAME.json (kavrel --json as printed on the
host), and when the playbook wrote them NAME.outcome (how the run on the host
ended), NAME.stderr (kavrel's standard error there) and fleet-hosts.txt (the
run's hosts in inventory order, one NAME a line). NAME is the host's inventory
name with "%", "/" and a line feed percent-encoded, and a leading "." as
"%2E", so that no name leaves the folder or hides in it. Without the list,
every NAME.json and NAME.outcome in the folder is a host, in name order.

Writes fleet.csv, fleet.md and fleet.html into REPORTS_DIR, each first to a
temporary file that is renamed into place once all three are whole (mode
0600): one row per host. Exit status: 0 when every host is ok or partial, 1
when the summaries were written but a host failed or was unreachable, 2 when
they could not be written.

Everything a document holds is its host's to choose, and some hosts are
hostile: only regular files are read, up to a size limit; a document that
cannot be read or parsed fails its own host and no other; host text is shown
on one line, with invisible and reordering characters as visible escapes, cut
to a bounded length, and written so that neither a spreadsheet, a Markdown
renderer nor a browser takes it for anything but text.

Standard library only: Ansible's own interpreter runs it on the control node.
"""
