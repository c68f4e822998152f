#!/usr/bin/env python3
"""Generates a large synthetic Claude Code home for timing ostrivel.

usage: gen_claude_home.py DIR [--files N] [--session-mb M]

About N files in all: memories, skills with several files each, agents,
commands, hooks, and session transcripts totalling about M MB.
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
    a = ap.parse_args()
    rnd = random.Random(7)
    root = a.dir
    para = "Prefer small diffs with a test that shows the change. " * 20

    write(f"{root}/CLAUDE.md", "# Mission\nShip safely.\n\n## Principles\n- Tests first\n")
    write(f"{root}/settings.json", '{"model": "sonnet", "mcpServers": {"a": {"command": "x"}}}')
    budget = a.files
    sessions = max(1, budget // 20)
    budget -= sessions
    n_mem = budget // 3
    n_skill = budget // 30  # six files each
    n_agent = budget // 20
    n_cmd = budget - n_mem - n_skill * 6 - n_agent
    for i in range(n_mem):
        write(f"{root}/memory/feedback_{i:05d}.md",
              f"---\nname: note {i}\ntype: feedback\n---\n{para}\n")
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
    per_file = max(1, (a.session_mb * 1024 * 1024) // sessions)
    body = line * max(1, per_file // len(line))
    for i in range(sessions):
        write(f"{root}/projects/-work-app-{i % 50}/{rnd.getrandbits(64):016x}.jsonl", body)


if __name__ == "__main__":
    main()
