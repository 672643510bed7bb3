#!/usr/bin/env python3
"""A second, independent reading of a vendor driver catalog with ElementTree, for the tests.

Usage: reference.py dell|hp|lenovo FILE
Prints one line per catalog entry, in catalog order, fields joined by tabs:
key, model, matchKeys joined by ",", os, osRelease, version, url, sha256, fileName, size."""
import re
import sys
import xml.etree.ElementTree as ET

HEX64 = re.compile(r"^[a-fA-F0-9]{64}$")


def local(tag):
    return tag.rsplit("}", 1)[-1].rsplit(":", 1)[-1]


def kids(node, name):
    return [c for c in node if isinstance(c.tag, str) and local(c.tag) == name]


def kid(node, name):
    found = kids(node, name)
    return found[0] if found else None


def text(node):
    """The character data directly inside node (not that of its children), trimmed."""
    if node is None:
        return ""
    return ((node.text or "") + "".join(c.tail or "" for c in node)).strip()


def attr(node, name):
    for k, v in node.attrib.items():
        if local(k) == name:
            return v
    return ""


def norm_os(s):
    s = s.lower()
    for num, os_name in (("11", "win11"), ("10", "win10")):
        if re.search(r"(?<![0-9])" + num + r"(?![0-9])", s):
            return os_name
    return ""


def sha(v):
    v = v.strip()
    return v.lower() if HEX64.match(v) else ""


def file_name(link):
    link = re.split(r"[?#]", link, 1)[0]
    return link.rsplit("/", 1)[-1]


def https(link):
    m = re.match(r"(?i)(https|http|ftp)://", link)
    return "https://" + link[m.end():] if m else ""


def size(v):
    v = v.strip()
    return int(v) if v.isdigit() else 0


def dell(root):
    base = attr(root, "baseLocation").strip().rstrip("/") or "https://downloads.dell.com"
    base = https(base) or ("" if "://" in base else "https://" + base)
    out = []
    for pkg in kids(root, "DriverPackage"):
        if attr(pkg, "type") not in ("", "win"):
            continue
        os_name = ""
        for lst in kids(pkg, "SupportedOperatingSystems"):
            for s in kids(lst, "OperatingSystem"):
                one = norm_os(attr(s, "osCode")) if attr(s, "osArch") == "x64" else ""
                if one and (not os_name or one == "win11"):
                    os_name = one
        path = attr(pkg, "path").strip().lstrip("/")
        if not os_name or not base or not file_name(path):
            continue
        digest = ""
        for c in kids(pkg, "Cryptography"):
            for h in kids(c, "Hash"):
                if attr(h, "algorithm").lower() == "sha256" and sha(text(h)):
                    digest = sha(text(h))
        for systems in kids(pkg, "SupportedSystems"):
            for brand in kids(systems, "Brand"):
                for model in kids(brand, "Model"):
                    sid = attr(model, "systemID").strip().upper()
                    if not sid:
                        continue
                    name = text(kid(model, "Display")) or attr(model, "name").strip()
                    out.append(dict(key=f"dell:{sid}:{os_name}", model=(text(kid(brand, "Display")) + " " + name).strip(),
                                    keys=[sid], os=os_name, rel="", ver=attr(pkg, "dellVersion"),
                                    url=base + "/" + path, sha=digest, file=file_name(path),
                                    size=size(attr(pkg, "size"))))
    return out


def hp(root):
    softpaqs = {}
    for cat in kids(root, "HPClientDriverPackCatalog"):
        for lst in kids(cat, "SoftPaqList"):
            for sp in kids(lst, "SoftPaq"):
                if text(kid(sp, "Id")):
                    softpaqs[text(kid(sp, "Id")).lower()] = sp
    out = []
    for cat in kids(root, "HPClientDriverPackCatalog"):
        for lst in kids(cat, "ProductOSDriverPackList"):
            for p in kids(lst, "ProductOSDriverPack"):
                sp = softpaqs.get(text(kid(p, "SoftPaqId")).lower())
                osn = text(kid(p, "OSName"))
                if sp is None or "64" not in osn:
                    continue
                keys = [k.strip().upper() for k in text(kid(p, "SystemId")).split(",") if k.strip()]
                url = https(text(kid(sp, "Url")))
                if not norm_os(osn) or not keys or not url:
                    continue
                rel = re.search(r"\d{2}H\d", osn)
                out.append(dict(key=f"hp:{keys[0]}:{norm_os(osn)}", model=text(kid(p, "SystemName")), keys=keys,
                                os=norm_os(osn), rel=rel.group(0) if rel else "", ver=text(kid(sp, "Version")),
                                url=url, sha=sha(text(kid(sp, "SHA256"))), file=file_name(url),
                                size=size(text(kid(sp, "Size")))))
    return out


def lenovo(root):
    out = []
    for m in kids(root, "Model"):
        keys = [text(t).upper() for ts in kids(m, "Types") for t in kids(ts, "Type") if text(t)]
        if not keys:
            continue
        name = attr(m, "name")
        cut = name.find("(Type")
        name = (name[:cut] if cut > 0 else name).strip()
        for s in kids(m, "SCCM"):
            os_name, link = norm_os(attr(s, "os")), text(s)
            if not os_name or not re.match(r"(?i)https?://", link):
                continue
            out.append(dict(key=f"lenovo:{keys[0]}:{os_name}", model=name, keys=keys, os=os_name,
                            rel=attr(s, "version"), ver=attr(s, "version") + " " + file_name(link), url=link,
                            sha=sha(attr(s, "crc")), file=file_name(link), size=0))
    return out


def version_key(v):
    """Digit runs as numbers, the rest as bytes; the text itself breaks ties."""
    parts = re.split(r"(\d+)", v)
    return ([int(p) if i % 2 else p.encode() for i, p in enumerate(parts)], v.encode())


def dedupe(entries):
    kept, order = {}, []
    for e in entries:
        old = kept.get(e["key"])
        if old is None:
            kept[e["key"]] = e
            order.append(e["key"])
        elif e["rel"].encode() > old["rel"].encode() or (
                e["rel"] == old["rel"] and version_key(e["ver"]) > version_key(old["ver"])):
            kept[e["key"]] = e
    out = [kept[k] for k in order]
    # Byte order, as the C++ side compares.
    out.sort(key=lambda e: (e["model"].encode(), e["key"].encode()))
    return out


def main():
    vendor, path = sys.argv[1], sys.argv[2]
    root = ET.parse(path).getroot()
    for e in dedupe({"dell": dell, "hp": hp, "lenovo": lenovo}[vendor](root)):
        print("\t".join([e["key"], e["model"], ",".join(e["keys"]), e["os"], e["rel"], e["ver"], e["url"], e["sha"],
                         e["file"], str(e["size"])]))


if __name__ == "__main__":
    main()
