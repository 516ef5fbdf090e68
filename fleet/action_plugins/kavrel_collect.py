"""The playbook's last step on a host: brings a file back and removes a
directory there, in one task and without a module process on the host.

    kavrel_collect:
      src: REMOTE FILE          # brought back when fetch is true
      dest: LOCAL FILE          # written 0600; what was there is replaced
      fetch: true
      directory: REMOTE DIR     # its reaper is stopped and it goes, always

The file comes over the connection's own file transfer (sftp or scp), or,
when privileges are escalated (the login may not read what root made), as
the builtin fetch does it then, through the slurp module. The caller checks
that the file is whole (the run on the host counted and hashed it); a
connection that fails makes the host unreachable, as for any task.
"""

import base64
import shlex
import os

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_native
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase



class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("src", "dest", "fetch", "directory"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        directory = args.get("directory") or ""
        result["changed"] = False
        try:
            if boolean(args.get("fetch", True), strict=False):
                self._fetch(str(args["src"]), str(args["dest"]), task_vars or {})
                result["dest"] = args["dest"]
        except AnsibleConnectionFailure:
            raise
        except (AnsibleError, OSError, KeyError, ValueError) as error:
            result.update(failed=True, msg="the results could not be brought back: %s" % to_native(error))
        finally:
            if directory.startswith("/"):
                reaper = shlex.quote(directory + "/reaper")
                self._low_level_execute_command(
                    '[ ! -f %s ] || kill -TERM "-$(cat %s)" 2>/dev/null; rm -rf -- %s'
                    % (reaper, reaper, shlex.quote(directory)), sudoable=True)
        return result

    def _fetch(self, source, dest, task_vars):
        # Private from the start: the transfer keeps the mode of what is there.
        fd = os.open(dest, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        os.close(fd)
        if not self._connection.become:
            self._connection.fetch_file(source, dest)
            return
        slurped = self._execute_module(module_name="ansible.legacy.slurp", module_args=dict(src=source),
                                       task_vars=task_vars)
        if slurped.get("failed"):
            raise AnsibleError(slurped.get("msg", "slurp failed"))
        with open(dest, "wb") as f:
            f.write(base64.b64decode(slurped["content"]))
