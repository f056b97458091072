"""Reads the resources of a PE (.exe) file: {(type id, name id): bytes} for
the first language of each resource with numeric ids."""
import struct


def read_resources(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", image, directories + 2 * 8)[0]
    section_table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            va, raw_size, raw = struct.unpack_from("<III", image, section_table + 40 * i + 12)
            virtual_size = struct.unpack_from("<I", image, section_table + 40 * i + 8)[0]
            if va <= rva < va + max(virtual_size, raw_size):
                return raw + rva - va
        raise ValueError("address outside every section")

    base = offset_of(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for type_id, type_dir in entries(0):
        if type_id & 0x80000000 or not type_dir & 0x80000000:
            continue
        for name_id, name_dir in entries(type_dir & 0x7FFFFFFF):
            if name_id & 0x80000000 or not name_dir & 0x80000000:
                continue
            _, data_entry = next(entries(name_dir & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", image, base + data_entry)
            start = offset_of(rva)
            found[(type_id, name_id)] = image[start:start + size]
    return found
