#pragma once
// The reversible text form of sign-in data and of the member key that the
// service pages receive as their "D1" value: every byte XOR a repeating key,
// written as upper-case hexadecimal (high nibble first). It hides the text
// from a casual reader; it is not encryption.
// Any thread: each call works on the caller's own buffer (a buffer is never
// shared between threads), and the default key comes from the environment
// or the thread-safe profile.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Bytes the codec works through; length is -1 while it holds nothing.
struct CodecBuffer {
  QByteArray bytes;
  qsizetype length = -1;
};

// The key used when a caller passes an empty one: the environment variable
// KV_SIGNIN_KEY, else the profile value Settings/SignInKey, else the built-in
// "Wind Copper Marigold", which the web service and older profiles expect.
QString DefaultSignInKey();

// text -> windows-949 bytes -> XOR key -> upper-case hex. Empty key: the
// default key. The result is always twice as long as the text in bytes.
QString EncodeSignInText(CodecBuffer& buffer, const QString& text, const QString& key = QString());
// Inverse of EncodeSignInText. Nothing is validated: a malformed text gives
// a wrong result, an odd last character is ignored.
QString DecodeSignInText(CodecBuffer& buffer, const QString& encoded,
                         const QString& key = QString());
// Frees the bytes and marks the buffer empty (length -1).
void FreeCodecBuffer(CodecBuffer& buffer);

// The steps, on bytes. An empty key stands for the default key here too.
// buffer = text XOR key (the key repeated from its first byte).
void XorWithKeyToBuffer(CodecBuffer& buffer, QByteArrayView text, QByteArrayView key);
// Two characters "0"-"9"/"A"-"F" per buffer byte.
QByteArray BytesToHexText(const CodecBuffer& buffer);
// buffer = (hex length / 2) bytes; a character from "A" up counts as its
// code - 55, any other as its code - 48, the byte cut to 8 bits.
void HexTextToBytes(CodecBuffer& buffer, QByteArrayView hex);
// buffer XOR key; empty when the buffer holds nothing.
QByteArray XorBufferWithKey(const CodecBuffer& buffer, QByteArrayView key);
