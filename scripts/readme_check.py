#!/usr/bin/env python3
"""Checks that what the README names exists: every path in the tree or the
build, every target and every name it puts in backquotes.

Usage: readme_check.py SOURCE_DIR BUILD_DIR
Prints one line per name that is nowhere to be found and exits 1 then."""
import fnmatch
import os
import re
import subprocess
import sys

# Files whose words count as the tree's names (sources, build files, data, scripts).
TEXT_SUFFIXES = (".cpp", ".h", ".c", ".txt", ".cmake", ".in", ".sh", ".py", ".ui", ".qrc", ".ini", ".json",
                 ".desktop", ".service", ".html", ".xml", ".ts", ".md")
# Build folders that the README tells the reader to make himself; nothing in them is checked.
OWN_BUILD_FOLDERS = ("build-fuzz/", "build-rel")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def tree_files(source_dir):
    listed = subprocess.run(["git", "-C", source_dir, "ls-files"], capture_output=True, text=True)
    if listed.returncode == 0 and listed.stdout:
        return [f for f in listed.stdout.splitlines() if os.path.exists(os.path.join(source_dir, f))]
    found = []
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
        found += [os.path.relpath(os.path.join(root, f), source_dir) for f in files]
    return found


def build_outputs(build_dir):
    listing = subprocess.run(["ninja", "-C", build_dir, "-t", "targets", "all"],
                             check=True, capture_output=True, text=True).stdout
    return [line.rsplit(": ", 1)[0] for line in listing.splitlines()]


class Tree:
    def __init__(self, source_dir, build_dir):
        self.files = tree_files(source_dir)
        self.folders = {os.path.dirname(f) for f in self.files}
        for folder in list(self.folders):
            while folder:
                folder = os.path.dirname(folder)
                self.folders.add(folder)
        self.outputs = build_outputs(build_dir)
        self.targets = {os.path.basename(o) for o in self.outputs}
        self.words = set()
        for f in self.files:
            if f.endswith(TEXT_SUFFIXES) and f != "README.md":
                with open(os.path.join(source_dir, f), encoding="utf-8", errors="replace") as text:
                    self.words.update(WORD.findall(text.read()))
        self.basenames = {os.path.basename(f) for f in self.files}

    def has_path(self, path):
        """A path of the tree, whole or as its end (include paths such as testing/RunProgram.h), or of the build."""
        path = path[2:] if path.startswith("./") else path
        if path.startswith("build/"):
            return self.has_build_path(path[len("build/"):])
        path = path.rstrip("/")
        if any(ch in path for ch in "*?["):
            return any(fnmatch.fnmatch(f, path) or fnmatch.fnmatch(f, "*/" + path) for f in self.files)
        return (path in self.folders or path in self.files or
                any(f.endswith("/" + path) for f in self.files) or
                any(d.endswith("/" + path) for d in self.folders))

    def has_build_path(self, path):
        path = path.rstrip("/")
        pattern = path if "*" in path else path + "*"
        if any(fnmatch.fnmatch(o, pattern) for o in self.outputs):
            return True
        # Folders that tests fill (screenshots): the code that writes them names them.
        return self.has_name(path.split("/")[-1])

    def has_name(self, name):
        if "*" in name and any(fnmatch.fnmatch(known, name) for known in self.targets | self.words):
            return True
        if name in self.targets or name in self.basenames:
            return True
        return all(word in self.words for word in WORD.findall(name))


def is_path(word):
    if word.startswith(("/", "~", "$", ":", "-", "*")) or "://" in word:
        return False
    return "/" in word and not re.search(r"[<>|\[\]{}\"']", word)


def checked_words(token):
    """The words of a backquoted token that name something of ours: its paths, its first word (a program or
    target), the target given to --target; tokens that are option strings or texts are not checked."""
    if token.startswith(("-", "/", "~", "$", "*", ":", "[", "\\")) or "=" in token.split(" ")[0]:
        return [w for w in token.split() if is_path(w)]
    words = token.replace("(", " ").replace(")", " ").replace(";", " ").split()
    if not words:
        return []
    picked = [w for w in words if is_path(w)]
    if not is_path(words[0]) and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_:.+*-]*", words[0]):
        picked.insert(0, words[0])
    picked += [words[i + 1] for i, w in enumerate(words[:-1]) if w == "--target"]
    return picked


def readme_names(text):
    names = []
    for block in re.findall(r"```[a-z]*\n(.*?)```", text, flags=re.S):
        names += [w for w in block.split() if w.startswith(("./", "build/"))]
    inline = re.sub(r"```.*?```", "", text, flags=re.S)
    for token in re.findall(r"`([^`\n]+)`", inline):
        names += checked_words(token)
    return names


def missing_readmes(source_dir):
    """The README says every tool folder of testing/ has a README."""
    testing = os.path.join(source_dir, "testing")
    return ["testing/%s/README.md" % d for d in sorted(os.listdir(testing))
            if os.path.isdir(os.path.join(testing, d)) and not os.path.exists(os.path.join(testing, d, "README.md"))]


def main():
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    tree = Tree(source_dir, build_dir)
    missing = []
    for name in dict.fromkeys(readme_names(text)):
        if any(name.startswith(own) or name.startswith("./" + own) for own in OWN_BUILD_FOLDERS):
            continue
        if not (tree.has_path(name) if is_path(name) else tree.has_name(name)):
            missing.append(name)
    for name in missing:
        print("README names %r, which the tree and the build do not have" % name)
    for path in missing_readmes(source_dir):
        print("%s is missing (the README says each test tool has one)" % path)
    return 1 if missing or missing_readmes(source_dir) else 0


if __name__ == "__main__":
    sys.exit(main())
