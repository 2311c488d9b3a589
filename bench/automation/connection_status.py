"""Times one request per connection to the editor's endpoint and to nginx, interleaved."""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

qv_invoke = sys.argv[1]
requests = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
block = 100


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed(port, request):
    started = time.perf_counter_ns()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    elapsed = time.perf_counter_ns() - started
    if not reply.startswith(b"HTTP/1.1 200"):
        raise SystemExit("unexpected answer: %r" % reply[:200])
    return elapsed / 1e6


with tempfile.TemporaryDirectory() as scratch:
    editor = subprocess.Popen([qv_invoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, XDG_DATA_HOME=scratch))

    def call(command, **args):
        editor.stdin.write(json.dumps({"command": command, "args": args, "window": "main"}) + "\n")
        editor.stdin.flush()
        return json.loads(editor.stdout.readline())["ok"]

    paired = call("pair_mcp_client", name="bench", edit=False, readRoots=[], writeRoots=[])
    with open(paired["config"]["mcpServers"]["quorvane"]["args"][2]) as f:
        connection = json.load(f)
    status = call("set_automation_control_enabled", enabled=True)
    with open(status["discoveryPath"]) as f:
        instance = json.load(f)["instanceId"]
    body = b'{"jsonrpc":"2.0","method":"connection_status","id":1,"params":{}}'
    ours = (f"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:{status['port']}\r\nContent-Type: application/json\r\n"
            f"Authorization: Bearer {connection['token']}\r\nX-Quorvane-Client: {connection['clientId']}\r\n"
            f"X-Quorvane-Instance: {instance}\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body

    nginx_port = free_port()
    answer = json.dumps({"id": 1, "jsonrpc": "2.0", "result": {"connected": True, "instanceId": instance}})
    conf = os.path.join(scratch, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""daemon off; worker_processes 1; pid {scratch}/nginx.pid; error_log {scratch}/error.log;
events {{ worker_connections 256; }}
http {{ access_log off; client_body_temp_path {scratch}; proxy_temp_path {scratch}; fastcgi_temp_path {scratch};
  uwsgi_temp_path {scratch}; scgi_temp_path {scratch};
  server {{ listen 127.0.0.1:{nginx_port}; keepalive_timeout 0;
    location = /rpc {{ default_type application/json; return 200 '{answer}'; }} }} }}
""")
    nginx = subprocess.Popen(["nginx", "-c", conf, "-p", scratch], stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    theirs = (f"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:{nginx_port}\r\nContent-Type: application/json\r\n"
              f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    try:
        for _ in range(50):  # warm both
            timed(status["port"], ours)
            timed(nginx_port, theirs)
        editor_ms, nginx_ms = [], []
        while len(editor_ms) < requests:
            editor_ms += [timed(status["port"], ours) for _ in range(block)]
            nginx_ms += [timed(nginx_port, theirs) for _ in range(block)]
    finally:
        nginx.terminate()
        nginx.wait()
        editor.stdin.close()
        editor.wait()

    def quantile(values, q):
        return statistics.quantiles(values, n=100)[q - 1]

    e50, n50 = statistics.median(editor_ms), statistics.median(nginx_ms)
    print(f"requests {len(editor_ms)} each, one per connection, alternating blocks of {block}")
    print(f"editor connection_status: p50 {e50:.3f} ms, p99 {quantile(editor_ms, 99):.3f} ms")
    print(f"nginx fixed answer:       p50 {n50:.3f} ms, p99 {quantile(nginx_ms, 99):.3f} ms")
    print(f"p50 ratio editor/nginx: {e50 / n50:.2f} (gate: at most 1.5)")
