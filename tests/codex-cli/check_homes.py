"""The Codex CLI as a reader of the Codex homes the tests wrote.

    check_homes.py HOMES_DIR CODEX_BIN

HOMES_DIR holds one directory per Codex home (config.toml, skills/ and the
plugin marketplace, as tests/support/codex_homes.hpp keeps them). For each,
on a scratch copy (Codex writes into its home), with CODEX_HOME set to it:

- `codex mcp list --json` lists every server of config.toml (as python's
  tomllib reads the file) with its command, arguments and environment, or
  its URL and every HTTP header written (`http_headers`, `env_http_headers`,
  `bearer_token_env_var`), and no other;
- `codex debug prompt-input` (the servers disabled, so that none is started)
  lists every SKILL.md under skills/ in its skill list.

Run it offline, in a network namespace of its own (run.sh does): it brings
the loopback interface up and answers every name lookup on 127.0.0.1 with
"no such name" at once, so that Codex's lookups of its own service fail
fast rather than after the resolver's time-outs.
"""

import concurrent.futures
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import tomllib


def answer_no_such_name(sock):
    while True:
        try:
            query, peer = sock.recvfrom(512)
        except OSError:
            return
        if len(query) < 12:
            continue
        # The query's id and question back, with QR set and RCODE 3.
        reply = query[:2] + bytes([0x80 | (query[2] & 0x79), 0x83]) + query[4:6] + b"\0" * 6
        reply += query[12:]
        sock.sendto(reply, peer)


def go_offline(scratch):
    """Loopback up, every name lookup answered "no such name" at once."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    resolv = os.path.join(scratch, "resolv.conf")
    with open(resolv, "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    threading.Thread(target=answer_no_such_name, args=(sock,), daemon=True).start()


def run_codex(codex, home, args):
    env = dict(os.environ, CODEX_HOME=home, HOME=home, NO_COLOR="1")
    return subprocess.run([codex, *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120, cwd=home)


def expected_servers(home):
    path = os.path.join(home, "config.toml")
    if not os.path.exists(path):
        return {}
    with open(path, "rb") as f:
        table = tomllib.load(f)
    servers = table.get("mcp_servers", {})
    return {name: s for name, s in servers.items() if isinstance(s, dict)}


def expected_skills(home):
    root = os.path.join(home, "skills")
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        if "SKILL.md" in filenames:
            out.append(os.path.relpath(os.path.join(dirpath, "SKILL.md"), root))
    return sorted(out)


def check_servers(listed, want):
    problems = []
    by_name = {s.get("name"): s for s in listed}
    if sorted(by_name) != sorted(want):
        problems.append(f"servers listed {sorted(by_name)}, config.toml has {sorted(want)}")
    for name, server in want.items():
        got = by_name.get(name)
        if got is None:
            continue
        t = got.get("transport", {})
        if got.get("enabled") != server.get("enabled", True):
            problems.append(f"server {name}: enabled {got.get('enabled')}")
        if "url" in server:
            if t.get("type") != "streamable_http" or t.get("url") != server["url"]:
                problems.append(f"server {name}: transport {t}, want url {server['url']}")
            # Every header written, in each of the keys Codex reads them from.
            for key in ("http_headers", "env_http_headers", "bearer_token_env_var"):
                if t.get(key) != server.get(key):
                    problems.append(f"server {name}: {key} {t.get(key)!r}, "
                                    f"config.toml has {server.get(key)!r}")
            continue
        have = (t.get("type"), t.get("command"), t.get("args") or [], t.get("env") or {})
        wanted = ("stdio", server.get("command"), server.get("args", []), server.get("env", {}))
        if have != wanted:
            problems.append(f"server {name}: transport {have}, want {wanted}")
    return problems


ROOT_LINE = re.compile(r"^- `(r\d+)` = `(.*)`$")
SKILL_LINE = re.compile(r"^- .*: \(file: (r\d+)/(.*)\)$")


def listed_skill_files(items):
    """The SKILL.md paths of the model-visible skill list."""
    files = set()
    for item in items:
        for part in item.get("content") or []:
            text = part.get("text") or ""
            if "<skills_instructions>" not in text:
                continue
            roots = {}
            for line in text.splitlines():
                m = ROOT_LINE.match(line)
                if m:
                    roots[m.group(1)] = m.group(2)
                    continue
                m = SKILL_LINE.match(line)
                if m and m.group(1) in roots:
                    files.add(os.path.realpath(os.path.join(roots[m.group(1)], m.group(2))))
    return files


def check_home(codex, kept, scratch):
    name = os.path.basename(kept)
    home = os.path.join(scratch, name)
    shutil.copytree(kept, home, symlinks=True)
    origin = ""
    origin_path = os.path.join(kept, "ORIGIN")
    if os.path.exists(origin_path):
        with open(origin_path) as f:
            origin = f.read().strip()
    problems = []

    try:
        want = expected_servers(home)
    except tomllib.TOMLDecodeError as e:
        return name, origin, 0, 0, [f"tomllib does not read config.toml: {e}"]
    listed = run_codex(codex, home, ["mcp", "list", "--json"])
    if listed.returncode != 0:
        problems.append(f"codex mcp list failed ({listed.returncode}): {listed.stderr.strip()}")
    else:
        try:
            problems += check_servers(json.loads(listed.stdout), want)
        except json.JSONDecodeError:
            problems.append(f"codex mcp list printed no JSON: {listed.stdout[:500]}")

    skills = expected_skills(home)
    args = ["debug", "prompt-input"]
    for server in want:
        args += ["-c", f"mcp_servers.{server}.enabled=false"]
    prompt = run_codex(codex, home, args)
    if prompt.returncode != 0:
        problems.append(f"codex debug prompt-input failed ({prompt.returncode}): "
                        f"{prompt.stderr.strip()}")
    else:
        try:
            shown = listed_skill_files(json.loads(prompt.stdout))
        except json.JSONDecodeError:
            shown = set()
            problems.append(f"codex debug prompt-input printed no JSON: {prompt.stdout[:500]}")
        missing = [s for s in skills
                   if os.path.realpath(os.path.join(home, "skills", s)) not in shown]
        if missing:
            problems.append(f"skills not in Codex's skill list: {missing}"
                            f" (stderr: {prompt.stderr.strip()[-2000:]})")
    return name, origin, len(want), len(skills), problems


def main():
    homes_dir, codex = sys.argv[1], sys.argv[2]
    homes = sorted(os.path.join(homes_dir, d) for d in os.listdir(homes_dir)
                   if os.path.isdir(os.path.join(homes_dir, d)) and ".tmp" not in d)
    if not homes:
        print(f"codex-cli: no Codex home kept in {homes_dir}", file=sys.stderr)
        return 1
    # Beside the homes: Codex declines to set up its helpers in a home under
    # the system temporary directory.
    scratch = tempfile.mkdtemp(prefix="codex-cli-", dir=os.path.dirname(homes_dir))
    try:
        go_offline(scratch)
        workers = max(2, min(8, 2 * (os.cpu_count() or 1)))
        failed = servers = skills = 0
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            jobs = [pool.submit(check_home, codex, h, scratch) for h in homes]
            for job in jobs:
                name, origin, n_servers, n_skills, problems = job.result()
                servers += n_servers
                skills += n_skills
                if problems:
                    failed += 1
                    print(f"codex-cli: home {name} ({origin}):", file=sys.stderr)
                    for p in problems:
                        print(f"  {p}", file=sys.stderr)
        print(f"codex-cli: {len(homes)} homes, {servers} servers, {skills} skills read by Codex",
              file=sys.stderr)
        print(f"codex-cli: {len(homes) - failed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
