#!/usr/bin/env python3
"""Generates a large synthetic Claude Code home for timing ostrivel.

usage: gen_claude_home.py DIR [--files N] [--session-mb M]
                          [--memories K [--memory-dir REL] [--memory-bytes B]]
                          [--real-sessions]

About N files in all: memories, skills with several files each, agents,
commands, hooks, and session transcripts totalling about M MB (none with
--session-mb 0). By default a third of the files are memories of about 1 KiB
in memory/. With --memories, K of the N files are memories of about B bytes
each, all in the one directory REL (default projects/-/memory, the directory
the Claude Code reader prefers), and the rest is shared out as usual.
With --real-sessions the transcript lines take the shape of the ones Claude
Code writes: every line a record with the working directory under the home
directory, ids, a time stamp and a message (prose, a tool call with its
input, or a tool's output), rather than one short assistant line repeated.
"""
import argparse
import os
import random


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--session-mb", type=int, default=300)
    ap.add_argument("--memories", type=int, default=None)
    ap.add_argument("--memory-dir", default="projects/-/memory")
    ap.add_argument("--memory-bytes", type=int, default=300)
    ap.add_argument("--real-sessions", action="store_true")
    a = ap.parse_args()
    if a.memories is not None and not 0 <= a.memories <= a.files:
        ap.error("--memories must lie between 0 and --files")
    rnd = random.Random(7)
    root = a.dir
    para = "Prefer small diffs with a test that shows the change. " * 20

    write(f"{root}/CLAUDE.md", "# Mission\nShip safely.\n\n## Principles\n- Tests first\n")
    write(f"{root}/settings.json", '{"model": "sonnet", "mcpServers": {"a": {"command": "x"}}}')
    budget = a.files
    sessions = max(1, budget // 20) if a.session_mb > 0 else 0
    if a.memories is None:
        budget -= sessions
        n_mem = budget // 3
        n_skill = budget // 30  # six files each
        n_agent = budget // 20
        mem_dir, mem_body = "memory", para
    else:
        n_mem = a.memories
        sessions = min(sessions, budget - n_mem)
        budget -= sessions
        rest = budget - n_mem
        n_skill = rest // 20
        n_agent = rest // 13
        mem_dir = a.memory_dir
        mem_body = (para * (a.memory_bytes // len(para) + 1))[:max(0, a.memory_bytes - 40)]
    n_cmd = budget - n_mem - n_skill * 6 - n_agent
    for i in range(n_mem):
        write(f"{root}/{mem_dir}/feedback_{i:05d}.md",
              f"---\nname: note {i}\ntype: feedback\n---\n{mem_body}\n")
    for i in range(n_skill):
        d = f"{root}/skills/skill-{i:04d}"
        write(f"{d}/SKILL.md", f"---\nname: skill {i}\ndescription: does {i}\n---\n{para}\n")
        for j in range(4):
            write(f"{d}/refs/ref-{j}.md", para)
        write(f"{d}/scripts/run.sh", "#!/bin/sh\necho ok\n", 0o755)
    for i in range(n_agent):
        write(f"{root}/agents/agent-{i:04d}.md",
              f"---\nname: agent {i}\ntools: Read, Grep\n---\n{para}\n")
    for i in range(max(0, n_cmd)):
        write(f"{root}/commands/cmd-{i:04d}.md", para)
    write(f"{root}/hooks/pre_tool_guard.sh", "#!/bin/sh\nexit 0\n", 0o755)

    line = '{"type":"assistant","message":{"content":"' + "x" * 400 + '"}}\n'
    if sessions == 0:
        return
    per_file = max(1, (a.session_mb * 1024 * 1024) // sessions)
    if a.real_sessions:
        body = real_session_lines(rnd, per_file)
    else:
        body = line * max(1, per_file // len(line))
    for i in range(sessions):
        write(f"{root}/projects/-work-app-{i % 50}/{rnd.getrandbits(64):016x}.jsonl", body)


def real_session_lines(rnd, size):
    """About `size` bytes of transcript lines shaped as Claude Code's."""
    import json
    words = ("the test reads the config and checks each path before it writes "
             "a file so a failed run leaves nothing behind while the parser "
             "keeps every key").split()
    code = ("def load(path):\n    with open(path) as f:\n        return json.load(f)\n\n"
            "for key, value in settings.items():\n    print(key, value)\n")
    session = "%08x-%04x-4%03x-a%03x-%012x" % tuple(rnd.getrandbits(b) for b in (32, 16, 12, 12, 48))
    cwd = "/home/alice/src/app-%d" % rnd.randrange(50)
    out, parent, n = [], None, 0
    total = 0
    while total < size:
        uuid = "%08x-%04x-4%03x-a%03x-%012x" % tuple(rnd.getrandbits(b) for b in (32, 16, 12, 12, 48))
        kind = n % 4
        if kind == 0:
            message = {"role": "user", "content": " ".join(rnd.choice(words) for _ in range(40))}
            typ = "user"
        elif kind == 1:
            message = {"id": "msg_%024x" % rnd.getrandbits(96), "type": "message",
                       "role": "assistant", "model": "claude-sonnet-4",
                       "content": [{"type": "text",
                                    "text": " ".join(rnd.choice(words) for _ in range(120))}],
                       "usage": {"input_tokens": rnd.randrange(9000),
                                 "output_tokens": rnd.randrange(900)}}
            typ = "assistant"
        elif kind == 2:
            message = {"id": "msg_%024x" % rnd.getrandbits(96), "type": "message",
                       "role": "assistant", "model": "claude-sonnet-4",
                       "content": [{"type": "tool_use", "id": "toolu_%024x" % rnd.getrandbits(96),
                                    "name": "Edit",
                                    "input": {"file_path": cwd + "/src/load.py",
                                              "old_string": code, "new_string": code + "# done\n"}}]}
            typ = "assistant"
        else:
            message = {"role": "user",
                       "content": [{"type": "tool_result", "tool_use_id": "toolu_%024x" % rnd.getrandbits(96),
                                    "content": code * 6}]}
            typ = "user"
        record = {"parentUuid": parent, "isSidechain": False, "userType": "external", "cwd": cwd,
                  "sessionId": session, "version": "1.0.51", "gitBranch": "main", "type": typ,
                  "message": message, "uuid": uuid,
                  "timestamp": "2026-12-%02dT%02d:%02d:%02d.%03dZ" % (
                      1 + n % 28, n % 24, n % 60, (n * 7) % 60, n % 1000)}
        text = json.dumps(record, separators=(",", ":")) + "\n"
        out.append(text)
        total += len(text)
        parent = uuid
        n += 1
    return "".join(out)


if __name__ == "__main__":
    main()
