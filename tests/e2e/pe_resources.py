"""Reads the resources of a PE (.exe) file: {(type id, name id): bytes} for
the first language of each resource with numeric ids; and renumbers one, to
make a program whose resource is missing."""
import struct


def read_resources(image):
    return {key: image[start:start + size] for key, (start, size, _) in _walk(image).items()}


def renumber_resource(image, type_id, name_id, new_id):
    """A copy of the image in which resource (type_id, name_id) is new_id."""
    _, _, entry = _walk(image)[(type_id, name_id)]
    copy = bytearray(image)
    struct.pack_into("<I", copy, entry, new_id)
    return bytes(copy)


def _walk(image):
    """{(type id, name id): (data offset, size, offset of the name entry)}"""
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
        for i, (name_id, name_dir) in enumerate(entries(type_dir & 0x7FFFFFFF)):
            if name_id & 0x80000000 or not name_dir & 0x80000000:
                continue
            _, data_entry = next(entries(name_dir & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", image, base + data_entry)
            name_entry = base + (type_dir & 0x7FFFFFFF) + 16 + 8 * i
            found[(type_id, name_id)] = (offset_of(rva), size, name_entry)
    return found
