#!/usr/bin/env python3
"""Prints the tree a full YAML parser reads from each file, every scalar as a string.

Usage: yaml_tree.py FILE... -> one JSON object {FILE: tree}. Block scalars lose their trailing
line breaks and spaces (the manifest reader drops them whatever the chomping indicator)."""
import json
import sys

import yaml


def tree(node):
    if node is None:
        return None
    if isinstance(node, yaml.ScalarNode):
        v = node.value
        if node.style in ("|", ">"):
            v = v.rstrip("\n ")
        return v
    if isinstance(node, yaml.SequenceNode):
        return [tree(n) for n in node.value]
    out = {}
    for k, v in node.value:
        out[tree(k)] = tree(v)
    return out


result = {}
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    result[path] = tree(yaml.compose(text, Loader=yaml.BaseLoader))
json.dump(result, sys.stdout, ensure_ascii=False)
