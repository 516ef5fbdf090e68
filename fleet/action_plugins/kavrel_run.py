"""The playbook's first step on a host: copies the run script there and runs
it with /bin/sh, as the builtin script module does, in fewer round trips: the
script removes its own copy and Ansible's temporary directory once it has
what it needs, so that nothing is made executable and nothing is left to
remove afterwards.

    kavrel_run:
      src: LOCAL SCRIPT
      arguments: [ARGUMENT, ...]

The result is the builtin script module's: rc, stdout, stderr and their lines.
A connection that fails makes the host unreachable, as for any task.
"""

import shlex

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_native
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    TRANSFERS_FILES = True  # the base makes Ansible's temporary directory
    _VALID_ARGS = frozenset(("src", "arguments"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        tmpdir = self._connection._shell.tmpdir
        started = False
        try:
            source = str(self._task.args["src"])
            remote = self._connection._shell.join_path(tmpdir, "kavrel-run.sh")
            self._transfer_file(source, remote)
            # Only where Ansible becomes an unprivileged user: then it may read it.
            self._fixup_perms2((tmpdir, remote), execute=False)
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
            if not started:
                self._remove_tmp_path(tmpdir)
            self._connection._shell.tmpdir = None
        return result
