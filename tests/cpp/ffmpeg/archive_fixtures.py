#!/usr/bin/env python3
"""Writes one test archive from a JSON description.

Usage: archive_fixtures.py DESCRIPTION.json OUTPUT [DESCRIPTION.json OUTPUT ...]

The description is an object:
  format   "zipfile" (Python's own ZIP writer), "zip" (the byte-level writer
           below, for archives no sane tool makes) or "tar.xz"
  entries  list of objects:
    name      entry name (text), or name_hex for raw bytes
    data      text content, or source: a file whose bytes are the content
    method    zip: "stored" (default), "deflate", "lzma" or "bzip2"
    password  zip: encrypt the entry with traditional PKWARE encryption
    bad_crc   zip: record a CRC-32 that differs from the data's
    payload_cut   zip: drop this many bytes from the end of the stored payload
    payload_flip  zip: invert the middle bytes of the stored payload
    utf8      zip: set the UTF-8 name flag (default: when the name is not ASCII)
    type      "file" (default), "dir", "symlink" or "hardlink"
    link      target of a symlink or hard link (a hard link may have data too)
  tar_format  "pax" (default), "gnu" or "ustar"
  xz_split    start a second XZ stream at the header of this entry index
  plain       write the tar uncompressed
  truncate    cut this many bytes off the end of the output
  flip_middle invert the byte in the middle of the output
"""
import bz2
import io
import json
import lzma
import os
import struct
import sys
import tarfile
import zipfile
import zlib

METHODS = {"stored": 0, "deflate": 8, "bzip2": 12, "lzma": 14}


def entry_name(entry):
    if "name_hex" in entry:
        return bytes.fromhex(entry["name_hex"])
    return entry["name"].encode("utf-8")


def entry_data(entry):
    if "source" in entry:
        with open(entry["source"], "rb") as f:
            return f.read()
    return entry.get("data", "").encode("utf-8")


def compress(method, data):
    if method == "stored":
        return data
    if method == "deflate":
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == "bzip2":
        return bz2.compress(data)
    if method == "lzma":
        c = zipfile.LZMACompressor()
        return c.compress(data) + c.flush()
    raise ValueError(method)


def crc_update(value, byte):
    return zlib.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def zipcrypto(payload, password, crc):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = crc_update(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_update(keys[2], keys[1] >> 24)

    for byte in password.encode("utf-8"):
        update(byte)
    out = bytearray()
    for byte in os.urandom(11) + bytes([crc >> 24]) + payload:
        k = keys[2] | 2
        out.append(byte ^ (((k * (k ^ 1)) >> 8) & 0xFF))
        update(byte)
    return bytes(out)


def write_zip_bytes(entries):
    local, central = bytearray(), bytearray()
    for entry in entries:
        name = entry_name(entry)
        kind = entry.get("type", "file")
        data = entry.get("link", "").encode() if kind == "symlink" else entry_data(entry)
        method = entry.get("method", "stored")
        crc = zlib.crc32(data)
        payload = compress(method, data)
        flags = 0
        if entry.get("utf8", not name.isascii()):
            flags |= 0x800
        if entry.get("payload_cut"):
            payload = payload[:-entry["payload_cut"]]
        if entry.get("payload_flip"):
            middle = len(payload) // 2
            payload = payload[:middle] + bytes(b ^ 0xFF for b in payload[middle:middle + 8]) + payload[middle + 8:]
        if "password" in entry:
            flags |= 0x1
            payload = zipcrypto(payload, entry["password"], crc)
        if entry.get("bad_crc"):
            crc ^= 0x1
        mode = {"file": 0o100644, "dir": 0o040755, "symlink": 0o120777}[kind]
        offset = len(local)
        fields = (METHODS[method], 0, 0x21, crc, len(payload), len(data), len(name))
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, *fields, 0) + name + payload
        central += struct.pack("<IHHH", 0x02014B50, 0x031E, 20, flags)
        central += struct.pack("<HHHIIIHHHHHII", *fields, 0, 0, 0, 0, mode << 16, offset) + name
    count = len(entries)
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    return bytes(local + central + eocd)


def write_zipfile(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for entry in entries:
            method = zipfile.ZIP_DEFLATED if entry.get("method") == "deflate" else zipfile.ZIP_STORED
            archive.writestr(zipfile.ZipInfo(entry["name"]), entry_data(entry), compress_type=method)
    return out.getvalue()


def write_tar_xz(desc):
    tar_format = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT, "ustar": tarfile.USTAR_FORMAT}[
        desc.get("tar_format", "pax")]
    out = io.BytesIO()
    offsets = []
    with tarfile.open(fileobj=out, mode="w", format=tar_format, encoding="utf-8",
                      errors="surrogateescape") as archive:
        for entry in desc["entries"]:
            offsets.append(out.tell())
            name = entry_name(entry).decode("utf-8", "surrogateescape")
            info = tarfile.TarInfo(name)
            info.mode = 0o755
            kind = entry.get("type", "file")
            data = b""
            if kind == "file":
                data = entry_data(entry)
                info.size = len(data)
                if data:
                    info.pax_headers = {"size": str(len(data))}
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, entry["link"]
            elif kind == "hardlink":
                # pax lets a hard link carry data of its own
                info.type, info.linkname = tarfile.LNKTYPE, entry["link"]
                data = entry_data(entry)
                info.size = len(data)
                if data:
                    info.pax_headers = {"size": str(len(data))}
            archive.addfile(info, io.BytesIO(data))
    tar = out.getvalue()
    if desc.get("plain"):
        return tar
    split = desc.get("xz_split")
    parts = [tar] if split is None else [tar[:offsets[split]], tar[offsets[split]:]]
    return b"".join(lzma.compress(part, format=lzma.FORMAT_XZ) for part in parts)


def write_one(description_file, output):
    with open(description_file) as f:
        desc = json.load(f)
    kind = desc["format"]
    if kind == "zip":
        data = write_zip_bytes(desc["entries"])
    elif kind == "zipfile":
        data = write_zipfile(desc["entries"])
    else:
        data = write_tar_xz(desc)
    if desc.get("truncate"):
        data = data[:-desc["truncate"]]
    if desc.get("flip_middle"):
        middle = len(data) // 2
        data = data[:middle] + bytes([data[middle] ^ 0xFF]) + data[middle + 1:]
    with open(output, "wb") as f:
        f.write(data)


def main():
    args = sys.argv[1:]
    for i in range(0, len(args), 2):
        write_one(args[i], args[i + 1])


if __name__ == "__main__":
    main()
