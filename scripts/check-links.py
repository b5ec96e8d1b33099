#!/usr/bin/env python3
"""Checks the relative links of the project's Markdown files: every linked file exists, and every
#anchor names a heading of the file it points into (headings made into anchors as GitHub makes
them). Prints each broken link and exits 1 if there is one.
Usage: check-links.py [FILE.md...]   (default: every tracked *.md file)"""
import os
import re
import subprocess
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')


def anchors(path):
    """The anchors of a Markdown file's headings, duplicates numbered as GitHub numbers them."""
    seen = {}
    result = set()
    fenced = False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('```'):
                fenced = not fenced
                continue
            m = None if fenced else re.match(r'#{1,6}\s+(.*?)\s*#*\s*$', line)
            if not m:
                continue
            slug = re.sub(r'[^\w\- ]', '', m.group(1).lower()).replace(' ', '-')
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            result.add(slug if n == 0 else f'{slug}-{n}')
    return result


def links(path):
    fenced = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if line.startswith('```'):
                fenced = not fenced
                continue
            if fenced:
                continue
            # Inline code is not a link.
            for target in LINK.findall(re.sub(r'`[^`]*`', '', line)):
                yield number, target


def main(files):
    if not files:
        files = subprocess.run(['git', 'ls-files', '*.md'], capture_output=True, text=True,
                               check=True).stdout.split()
    broken = 0
    for source in files:
        for number, target in links(source):
            if re.match(r'[a-z][a-z0-9+.-]*:', target):  # http:, https:, mailto: and the like
                continue
            path, _, anchor = target.partition('#')
            resolved = os.path.normpath(os.path.join(os.path.dirname(source), path)) if path \
                else source
            if not os.path.exists(resolved):
                print(f'{source}:{number}: {target}: no such file')
                broken += 1
            elif anchor and resolved.endswith('.md') and anchor not in anchors(resolved):
                print(f'{source}:{number}: {target}: no heading with that anchor')
                broken += 1
    if broken:
        print(f'{broken} broken link(s)')
        return 1
    print(f'links: {len(files)} Markdown files, every relative link resolves')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
