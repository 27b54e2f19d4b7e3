#!/usr/bin/env python3
"""Independent, deliberately plain re-implementation of the password scrambler.

It produces the expected hexadecimal texts pinned in CryptLibTest.cpp, so that the C++ scrambler is checked
against the algorithm itself and not only against its own round trip. Run: python3 crypt_reference.py
"""
M32 = 0xFFFFFFFF
BLOCK = 32768


class Scrambler:
    def __init__(self, password, add_key, mult_key):
        self.password = password
        self.add_key = add_key & M32
        self.mult_key = mult_key & M32

    def prepare_keys(self):
        b = (self.password + b"\0" * 12)[:12]
        self.kw1 = b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24
        self.kw2 = b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24
        self.kw3 = b[8] | b[9] << 8 | b[10] << 16 | b[11] << 24
        self.state = self.kw1

    def next_random(self, n):
        self.state = (self.state * 134775813 + 1) & M32
        return (self.state * n) >> 32

    def mask(self):
        k = self.kw2
        return (k & 0xFF) ^ ((k >> 8) & 0xFF) ^ ((k >> 16) & 0xFF) ^ ((k >> 24) & 0xFF)

    def update(self, c):
        self.kw2 = (((c + self.kw2 + self.kw3) & M32) * self.mult_key + self.add_key) & M32

    def swap_table(self, length):
        # index 0 unused: positions run from 1 to L
        return [0] + [self.next_random(length - 1) + 1 for _ in range(length)]

    def encrypt_block(self, buf):
        n = len(buf)
        buf = [0] + list(buf)
        table = self.swap_table(n)
        for i in range(1, n + 1):
            m = self.mask()
            r = self.next_random(255)
            c = buf[i] ^ m ^ r
            buf[i] = c
            self.update(c)
        for i in range(1, n + 1):
            j = table[i]
            buf[i], buf[j] = buf[j], buf[i]
        return bytes(buf[1:])

    def decrypt_block(self, buf):
        n = len(buf)
        buf = [0] + list(buf)
        table = self.swap_table(n)
        for i in range(n, 0, -1):
            j = table[i]
            buf[i], buf[j] = buf[j], buf[i]
        for i in range(1, n + 1):
            c = buf[i]
            m = self.mask()
            r = self.next_random(255)
            buf[i] = c ^ m ^ r
            self.update(c)
        return bytes(buf[1:])

    def encrypt(self, text):
        self.prepare_keys()
        out = []
        count = len(text) // BLOCK + 1
        for k in range(count):
            block = text[k * BLOCK:(k + 1) * BLOCK]
            if block:
                out.append(self.encrypt_block(block).hex().upper())
        return "".join(out)

    def decrypt(self, hextext):
        self.prepare_keys()
        out = b""
        for k in range(0, len(hextext), 2 * BLOCK):
            chunk = hextext[k:k + 2 * BLOCK]
            pairs = [chunk[i:i + 2] for i in range(0, len(chunk) - 1, 2)]
            data = bytes(int(p, 16) for p in pairs)
            out += self.decrypt_block(data)
        return out


def fnv1a64(text):
    h = 0xCBF29CE484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def pattern(length):
    return bytes((i * 7 + 3) & 0xFF for i in range(length))


if __name__ == "__main__":
    settings = Scrambler(b"Kx4mQ9wT2z", 27182818, 31415926)
    defaults = Scrambler(b"739146", 4711, 8123)
    empty = Scrambler(b"", 27182818, 31415926)
    full = Scrambler(b"ABCDEFGHIJKL", -5, 0x7FFFFFFF)
    for name, s in [("settings", settings), ("defaults", defaults), ("empty", empty), ("full", full)]:
        for text in [b"", b"A", b"plumtrove", b"masterkey", bytes(range(256))[:20], "Пароль".encode()]:
            enc = s.encrypt(text)
            assert s.decrypt(enc) == text
            print(name, repr(text), enc)
    for length in [32767, 32768, 32769, 65536, 65537]:
        text = pattern(length)
        enc = settings.encrypt(text)
        assert len(enc) == 2 * length
        assert settings.decrypt(enc) == text
        print("settings pattern", length, enc[:16], enc[-16:], "0x%016X" % fnv1a64(enc))
