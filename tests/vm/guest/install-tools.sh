#!/bin/bash
# Runs as root in the guest (persistent boot of the tools overlay): install the
# payload's packages, enable the services a real server has, check the labels.
set -x
cd /opt/payload || exit 1
DEBIAN_FRONTEND=noninteractive dpkg -i ./*.deb || exit 1
systemctl enable auditd apache2 ssh
# the packages' files must carry their default labels (dpkg sets them)
restorecon -nvR /etc /usr /var /srv 2>&1 | head -50
rm -f /opt/payload/*.deb
for t in audit2why audit2allow semanage semodule_package checkmodule ausearch apache2 sshd; do
    command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }
done
sync
echo TOOLS-OK
