"""The playbook's first step on a host: copies the run script there and runs
it with /bin/sh, as the builtin script module does, in fewer round trips: the
copy goes straight into the login's home directory under a name of its own
(into a temporary directory of Ansible's where the home takes none), and the
script removes it (and that directory) once it has what it needs, so that
nothing is made executable and nothing is left to remove afterwards.

    kavrel_run:
      src: LOCAL SCRIPT
      arguments: [ARGUMENT, ...]

The result is the builtin script module's: rc, stdout, stderr and their lines.
A connection that fails makes the host unreachable, as for any task.
"""

import shlex
import uuid

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_native
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    TRANSFERS_FILES = False  # a temporary directory only where the home takes no file
    _VALID_ARGS = frozenset(("src", "arguments"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        tmpdir = None
        started = False
        try:
            source = str(self._task.args["src"])
            # A relative path: the file transfer starts in the login's home.
            remote = "kavrel-run-%s.sh" % uuid.uuid4().hex
            try:
                self._transfer_file(source, remote)
            except AnsibleConnectionFailure:
                raise
            except AnsibleError:
                tmpdir = self._make_tmp_path()
                remote = self._connection._shell.join_path(tmpdir, "kavrel-run.sh")
                self._transfer_file(source, remote)
            # Only where Ansible becomes an unprivileged user: then it may read it.
            self._fixup_perms2((tmpdir, remote) if tmpdir else (remote,), execute=False)
            command = " ".join(shlex.quote(str(a)) for a in ["/bin/sh", remote] + list(self._task.args.get("arguments", [])))
            started = True
            result.update(self._low_level_execute_command(self._connection._shell.wrap_for_exec(command),
                                                          sudoable=True))
            result["changed"] = True
            if result.get("rc") != 0:
                result.update(failed=True, msg="non-zero return code")
        except AnsibleConnectionFailure:
            raise
        except (AnsibleError, OSError, KeyError, TypeError) as error:
            result.update(failed=True, msg=to_native(error))
        finally:
            if not started and tmpdir:
                self._remove_tmp_path(tmpdir)
            self._connection._shell.tmpdir = None
        return result
