# Starts vsftpd for the upload benchmarks: anonymous uploads into DIR/vroot/up on
# 127.0.0.1:PORT, in the foreground of a background job whose id goes to DIR/vsftpd.pid.
#   start_vsftpd DIR PORT     (sourced by the benchmark scripts)
# stop_servers DIR ends both servers of a benchmark (ours and vsftpd) by their pid files.
start_vsftpd() {
  local dir=$1 port=$2
  cat > "$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
write_enable=YES
anon_root=$dir/vroot
anon_umask=022
ftp_username=ftp
local_enable=NO
secure_chroot_dir=$dir/empty
seccomp_sandbox=NO
xferlog_enable=NO
CONF
  /usr/sbin/vsftpd "$dir/vsftpd.conf" > "$dir/vsftpd.log" 2>&1 &
  echo $! > "$dir/vsftpd.pid"
}

stop_servers() {
  local dir=$1
  for p in ours vsftpd; do
    [ -f "$dir/$p.pid" ] && kill "$(cat "$dir/$p.pid")" 2>/dev/null || true
  done
}
