# shellcheck shell=bash
# The scenarios: one everyday mistake each, the access that trips over it,
# and the remedy an expert applies. Sourced after common.sh.
# Per scenario S (dashes become underscores in the function names):
#   S__about    one line: the mistake and the expected kind of remedy
#   S__mistake  make the mistake (the guest is permissive)
#   S__provoke  the access; run again after the remedy (also enforcing)
#   S__paths    the paths whose labels matter (may be empty)
#   S__remedy   the expert's commands, one string, as an admin types them
#   S__subject  an extended regex over "stype ttype tclass": the denials the
#               scenario is about (runcon's own transition is not)
#   S__no_enforcing  (optional) why the retry is not repeated enforcing
#   S__remedy_label  (optional) the remedy in a few words, for the tables
#   S__kind     the kind of the expert's remedy, in kavrel's words; when kavrel's
#               first remedy is of this kind, its command is applied as it is
#               (pasted), else the expert's

# --- a page moved with mv from /root into the web root: restorecon
restorecon_moved_page__about() { echo "page written in /root, moved with mv into /var/www/html (keeps user_home_t); apache serves it; remedy restorecon"; }
restorecon_moved_page__mistake() {
    echo '<h1>About us</h1>' >/root/about.html
    mv /root/about.html /var/www/html/about.html
    ls -Z /var/www/html/about.html
}
restorecon_moved_page__provoke() { fetch http://127.0.0.1/about.html; }
restorecon_moved_page__paths() { echo /var/www/html/about.html; }
restorecon_moved_page__subject() { echo '^httpd_t user_home_t '; }
restorecon_moved_page__kind() { echo restorecon; }
restorecon_moved_page__remedy() { echo 'restorecon -v /var/www/html/about.html'; }

# --- /etc/fstab edited as a copy in /tmp and moved back: restorecon
restorecon_fstab_from_tmp__about() { echo "/etc/fstab edited as a copy in /tmp and moved back with mv (keeps the temporary file's type); systemctl daemon-reload (the fstab generator) and mount -a read it; remedy restorecon"; }
restorecon_fstab_from_tmp__mistake() {
    cp /etc/fstab /tmp/fstab.new
    echo '# tmpfs /mnt/scratch tmpfs defaults,noauto 0 0' >>/tmp/fstab.new
    mv /tmp/fstab.new /etc/fstab
    ls -Z /etc/fstab
}
# root's own mount -a stays unconfined_t; systemd's fstab generator is confined
restorecon_fstab_from_tmp__provoke() { systemctl daemon-reload; mount -a; }
restorecon_fstab_from_tmp__paths() { echo /etc/fstab; }
restorecon_fstab_from_tmp__subject() { echo '^[^ ]+ user_tmp_t '; }
restorecon_fstab_from_tmp__kind() { echo restorecon; }
restorecon_fstab_from_tmp__remedy() { echo 'restorecon -v /etc/fstab'; }

# --- ~/.ssh restored from a tarball unpacked in /tmp: restorecon -Rv
restorecon_ssh_restored__about() { echo "tester's ~/.ssh restored from a tarball unpacked in /tmp and moved into place (user_tmp_t); sshd reads authorized_keys at a key login; remedy restorecon -Rv"; }
restorecon_ssh_restored__mistake() {
    mkdir -p -m 700 /root/.ssh && ssh-keygen -q -t ed25519 -N '' -f /root/.ssh/id_kv <<<y >/dev/null
    rm -rf /tmp/restore /home/tester/.ssh; mkdir -p /tmp/restore/.ssh
    cp /root/.ssh/id_kv.pub /tmp/restore/.ssh/authorized_keys
    tar -C /tmp/restore -cf /tmp/ssh-backup.tar .ssh && rm -rf /tmp/restore/.ssh
    tar -C /tmp/restore -xf /tmp/ssh-backup.tar
    chown -R tester:tester /tmp/restore/.ssh && chmod 700 /tmp/restore/.ssh && chmod 600 /tmp/restore/.ssh/authorized_keys
    mv /tmp/restore/.ssh /home/tester/.ssh
    ls -laZ /home/tester/.ssh
}
# (on whichever port sshd listens: another scenario moves it)
restorecon_ssh_restored__provoke() {
    local port; port=$(sshd -T 2>/dev/null | awk '$1 == "port" {print $2; exit}')
    ssh -i /root/.ssh/id_kv -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -p "${port:-22}" tester@127.0.0.1 'echo logged in as $(id -un)'
}
restorecon_ssh_restored__paths() { echo /home/tester/.ssh; }
restorecon_ssh_restored__subject() { echo '^sshd_t user_tmp_t '; }
restorecon_ssh_restored__kind() { echo restorecon; }
restorecon_ssh_restored__remedy() { echo 'restorecon -Rv /home/tester/.ssh'; }

# --- a web root at a custom path: semanage fcontext + restorecon -Rv
fcontext_custom_webroot__about() { echo "web root /srv/site (default var_t) served by apache through an Alias; remedy semanage fcontext + restorecon -Rv"; }
fcontext_custom_webroot__mistake() {
    mkdir -p /srv/site/css
    echo '<h1>Site</h1>' >/srv/site/index.html
    echo 'h1{color:red}' >/srv/site/css/site.css
    restorecon -Rv /srv/site
    cat >/etc/apache2/conf-available/site.conf <<'CONF'
Alias /site /srv/site
<Directory /srv/site>
    Require all granted
</Directory>
CONF
    a2enconf site && systemctl reload apache2
}
fcontext_custom_webroot__provoke() { fetch http://127.0.0.1/site/index.html; fetch http://127.0.0.1/site/css/site.css; }
fcontext_custom_webroot__paths() { echo /srv/site /srv/site/index.html /srv/site/css/site.css; }
fcontext_custom_webroot__subject() { echo '^httpd_t var_t '; }
fcontext_custom_webroot__kind() { echo semanage_fcontext; }
fcontext_custom_webroot__remedy() { echo "semanage fcontext -a -t httpd_sys_content_t '/srv/site(/.*)?' && restorecon -Rv /srv/site"; }

# --- sshd on a non-standard port: semanage port
port_sshd_2222__about() { echo "sshd moved to tcp 2222 (unreserved_port_t) in sshd_config.d; remedy semanage port -a -t ssh_port_t"; }
port_sshd_2222__mistake() { echo 'Port 2222' >/etc/ssh/sshd_config.d/local-port.conf; }
port_sshd_2222__provoke() { restart_listening ssh 2222; }
port_sshd_2222__paths() { :; }
port_sshd_2222__subject() { echo '^sshd_t [^ ]+ tcp_socket$'; }
port_sshd_2222__kind() { echo semanage_port; }
port_sshd_2222__remedy() { echo 'semanage port -a -t ssh_port_t -p tcp 2222'; }

# --- apache on 8081, which the policy labels transproxy_port_t: semanage port
port_httpd_8081__about() { echo "apache told to Listen 8081 (policy labels it transproxy_port_t); remedy semanage port, -m as the port has a label already"; }
port_httpd_8081__mistake() { echo 'Listen 8081' >>/etc/apache2/ports.conf; }
port_httpd_8081__provoke() { restart_listening apache2 8081; }
port_httpd_8081__paths() { :; }
port_httpd_8081__subject() { echo '^httpd_t transproxy_port_t tcp_socket$'; }
port_httpd_8081__kind() { echo semanage_port; }
# "-a" is what one types first; the policy defines 8081, so "-a" refuses and "-m" does it
port_httpd_8081__remedy() { echo 'semanage port -a -t http_port_t -p tcp 8081 || semanage port -m -t http_port_t -p tcp 8081'; }

# --- apache in front of a service on the PostgreSQL port: the narrowest boolean
# (httpd_can_network_connect_db, not the broader httpd_can_network_connect);
# before the proxy scenario, whose boolean would allow this one too
boolean_db_connect__about() { echo "apache ProxyPass to a back end on 127.0.0.1:5432 (postgresql_port_t); remedy setsebool -P httpd_can_network_connect_db on, the narrowest boolean"; }
boolean_db_connect__mistake() { proxy_to_backend db 5432; }
boolean_db_connect__provoke() { fetch http://127.0.0.1/db/; }
boolean_db_connect__paths() { :; }
boolean_db_connect__subject() { echo '^httpd_t postgresql_port_t tcp_socket$'; }
boolean_db_connect__kind() { echo setsebool; }
boolean_db_connect__remedy() { echo 'setsebool -P httpd_can_network_connect_db on'; }

# --- apache as a reverse proxy to a local back end on 12345: the boolean
boolean_proxy_connect__about() { echo "apache ProxyPass to a back end on 127.0.0.1:12345 (unreserved_port_t); remedy setsebool -P httpd_can_network_connect on"; }
boolean_proxy_connect__mistake() { proxy_to_backend app 12345; }
boolean_proxy_connect__provoke() { fetch http://127.0.0.1/app/; }
boolean_proxy_connect__paths() { :; }
boolean_proxy_connect__subject() { echo '^httpd_t unreserved_port_t tcp_socket$'; }
boolean_proxy_connect__kind() { echo setsebool; }
boolean_proxy_connect__remedy() { echo 'setsebool -P httpd_can_network_connect on'; }

# --- a genuine missing rule: a page that publishes the ssh host key
module_hostkey_page__about() { echo "apache publishes /etc/ssh/ssh_host_ed25519_key.pub (sshd_key_t, its default label) through an Alias; no label or boolean fits; remedy a local module"; }
module_hostkey_page__mistake() {
    cat >/etc/apache2/conf-available/hostkey.conf <<'CONF'
Alias /hostkey.pub /etc/ssh/ssh_host_ed25519_key.pub
<Location /hostkey.pub>
    Require all granted
</Location>
CONF
    a2enconf hostkey && systemctl reload apache2
}
module_hostkey_page__provoke() { fetch http://127.0.0.1/hostkey.pub; }
module_hostkey_page__paths() { echo /etc/ssh/ssh_host_ed25519_key.pub; }
# the module holds exactly this group's rules: audit2allow -M over its own lines
module_hostkey_page__subject() { echo '^httpd_t sshd_key_t file$'; }
module_hostkey_page__remedy_label() { echo 'local module: audit2allow -M over the group'"'"'s lines, semodule -i'; }
module_hostkey_page__kind() { echo allow_module; }
module_hostkey_page__remedy() {
    echo 'mkdir -p /var/tmp/kv-mod && cd /var/tmp/kv-mod && grep -E "tcontext=[^ ]*:sshd_key_t:" "$SLICE" >hostkey.log && audit2allow -M local_httpd_hostkey -i hostkey.log && cat local_httpd_hostkey.te && semodule -i local_httpd_hostkey.pp'
}

# --- ioctl on the admin's terminal from a confined domain (inherited tty)
ioctl_inherited_tty__about() { echo "a program run as httpd_t on the admin's terminal (a pty) queries it with stty (ioctl TCGETS); remedy setsebool -P httpd_tty_comm on"; }
# Every daemon's terminal accesses are dontaudit (init_daemons_use_tty and
# httpd_tty_comm off): they are denied and never logged. Turn the dontaudit
# rules off, as one does to find such a denial (semodule -DB); run these
# scenarios in a boot of their own, as it makes everything else noisier.
ioctl_inherited_tty__mistake() { semodule -DB; }
ioctl_inherited_tty__provoke() {
    python3 - <<'PY'
import os, pty, subprocess
m, s = pty.openpty()
print("pty", os.ttyname(s), subprocess.run(["ls", "-Z", os.ttyname(s)], capture_output=True, text=True).stdout.strip())
# a session of its own, so that the console (the job's controlling tty) is not
# checked at exec as well
r = subprocess.run(["runcon", "system_u:system_r:httpd_t:s0", "stty", "-a"], stdin=s, stdout=s, stderr=s,
                   start_new_session=True)
os.close(s)
out = b""
try:
    while True:
        b = os.read(m, 4096)
        if not b: break
        out += b
except OSError:
    pass
print("stty rc", r.returncode, out.decode(errors="replace").splitlines()[:1])
PY
}
ioctl_inherited_tty__paths() { :; }
ioctl_inherited_tty__no_enforcing() { echo "not run: runcon's own transition (unconfined_t -> httpd_t) is refused when enforcing"; }
ioctl_inherited_tty__subject() { echo '^httpd_t user_devpts_t chr_file$'; }
ioctl_inherited_tty__kind() { echo setsebool; }
ioctl_inherited_tty__remedy() { echo 'setsebool -P httpd_tty_comm on'; }

# --- ioctl outside an allowxperm list: the policy allows ioctl on the console
# for httpd_t but (as distribution policies do for some types) only the
# listed commands; stty asks TCGETS (0x5401), which is not listed.
ioctl_xperm_allowlist__about() { echo "local policy allows httpd_t ioctl on the console only for TIOCGWINSZ (allowxperm 0x5413); stty -F asks TCGETS 0x5401; remedy a module with the allowxperm rule audit2allow -x writes"; }
ioctl_xperm_allowlist__mistake() {
    [ -n "$(sesearch --dontaudit -s httpd_t -p ioctl -c chr_file 2>/dev/null | head -1)" ] && semodule -DB
    local t; t=$(stat -c %C "/dev/$(console_tty)" | cut -d: -f3)
    mkdir -p /var/tmp/kv-xperm && cd /var/tmp/kv-xperm || return 1
    cat >kv_console_ioctl.te <<TE
module kv_console_ioctl 1.0;
require { type httpd_t; type $t; class chr_file { getattr ioctl open read write }; }
allow httpd_t $t:chr_file { getattr ioctl open read write };
allowxperm httpd_t $t:chr_file ioctl { 0x5413 };
TE
    cat kv_console_ioctl.te
    checkmodule -M -m -o kv_console_ioctl.mod kv_console_ioctl.te && semodule_package -o kv_console_ioctl.pp -m kv_console_ioctl.mod && semodule -i kv_console_ioctl.pp
}
ioctl_xperm_allowlist__provoke() { setsid -w runcon system_u:system_r:httpd_t:s0 stty -F "/dev/$(console_tty)" | head -1; echo "rc ${PIPESTATUS[0]}"; }
ioctl_xperm_allowlist__paths() { echo "/dev/$(console_tty)"; }
ioctl_xperm_allowlist__no_enforcing() { echo "not run: runcon's own transition (unconfined_t -> httpd_t) is refused when enforcing"; }
ioctl_xperm_allowlist__subject() { echo '^httpd_t [^ ]*tty[^ ]* chr_file$'; }
ioctl_xperm_allowlist__remedy_label() { echo 'local module: audit2allow -x -M over the ioctlcmd=0x5401 lines, semodule -i'; }
ioctl_xperm_allowlist__kind() { echo allow_module; }
ioctl_xperm_allowlist__remedy() {
    cat <<'CMD'
mkdir -p /var/tmp/kv-mod && cd /var/tmp/kv-mod && grep -E 'ioctlcmd=0x5401' "$SLICE" >tcgets.log && audit2allow -x -M local_httpd_tcgets -i tcgets.log && cat local_httpd_tcgets.te && semodule -i local_httpd_tcgets.pp
CMD
}
