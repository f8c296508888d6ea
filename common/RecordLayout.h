#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/Bytes.h"
#include "common/CodePage.h"
#include "common/Commands.h"
#include "common/Record.h"
#include "common/TextField.h"

namespace kiv::common {

// The layout of a record kind, written once and used by both its encoder and
// its decoder: a tuple of field descriptors (where each member of the struct
// lies in the fixed body, and how it is written) and a tuple of tail
// descriptors (the members that follow the body, in the order of the
// command's length fields).
//
//     constexpr auto kStatus = recordLayout(Command::Status, std::tuple{
//         layout::cText(&StatusRecord::userId, 0, 21),
//         layout::shortText(&StatusRecord::presence, 21, 10)});
//     static_assert(fitsCommand(kStatus));
//     Bytes b = encodeRecord(kStatus, status, cp);
//     std::optional<StatusRecord> s = decodeRecord<StatusRecord>(kStatus, b, cp);
//
// Descriptors are literal values; a layout is meant to be a constexpr in the
// .cpp file of its record.
namespace layout {

// CText[width] at `offset`, converted with the code page and cut to
// width - 1 bytes at a character boundary.
template <class R>
struct CTextField {
    std::string R::*member;
    std::size_t offset;
    std::size_t width;

    std::string get(const FieldReader& f) const { return f.cText(offset, width); }
    // Writes bytes as they are, without conversion (cut at width - 1 bytes).
    void putRaw(FieldWriter& w, std::string_view bytes) const { w.rawCText(offset, width, bytes); }
    void write(FieldWriter& w, const R& r) const { w.cText(offset, width, r.*member); }
    void read(const FieldReader& f, R& r) const { r.*member = get(f); }
    constexpr std::size_t end() const { return offset + width; }
};

// CText[width] at `offset` whose bytes are taken and given as they are (a
// text that is already wire bytes, such as cipher text).
template <class R>
struct RawCTextField {
    std::string R::*member;
    std::size_t offset;
    std::size_t width;

    void write(FieldWriter& w, const R& r) const { w.rawCText(offset, width, r.*member); }
    void read(const FieldReader& f, R& r) const { r.*member = f.rawCText(offset, width); }
    constexpr std::size_t end() const { return offset + width; }
};

// ShortText[capacity] at `offset`: capacity + 1 bytes, converted with the
// code page.
template <class R>
struct ShortTextField {
    std::string R::*member;
    std::size_t offset;
    std::size_t capacity;

    void write(FieldWriter& w, const R& r) const { w.shortText(offset, capacity, r.*member); }
    void read(const FieldReader& f, R& r) const { r.*member = f.shortText(offset, capacity); }
    constexpr std::size_t end() const { return offset + capacity + 1; }
};

// A little-endian integer at `offset`; its type (uint8, int16, uint16,
// int32) is the member's.
template <class R, class T>
struct IntField {
    T R::*member;
    std::size_t offset;

    void write(FieldWriter& w, const R& r) const {
        if constexpr (std::is_same_v<T, std::uint8_t>)
            w.u8(offset, r.*member);
        else if constexpr (std::is_same_v<T, std::int16_t>)
            w.i16(offset, r.*member);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            w.u16(offset, r.*member);
        else
            w.i32(offset, r.*member);
    }
    void read(const FieldReader& f, R& r) const {
        if constexpr (std::is_same_v<T, std::uint8_t>)
            r.*member = f.u8(offset);
        else if constexpr (std::is_same_v<T, std::int16_t>)
            r.*member = f.i16(offset);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
            r.*member = f.u16(offset);
        else
            r.*member = f.i32(offset);
    }
    constexpr std::size_t end() const { return offset + sizeof(T); }
};

// N bytes at `offset`, copied as they are in both directions.
template <class R, std::size_t N>
struct BytesField {
    std::array<std::uint8_t, N> R::*member;
    std::size_t offset;

    void write(FieldWriter& w, const R& r) const { w.bytes(offset, r.*member); }
    void read(const FieldReader& f, R& r) const {
        const ByteView b = f.bytes(offset, N);
        std::copy(b.begin(), b.end(), (r.*member).begin());
    }
    constexpr std::size_t end() const { return offset + N; }
};

template <class R>
constexpr CTextField<R> cText(std::string R::*member, std::size_t offset, std::size_t width) {
    return {member, offset, width};
}
template <class R>
constexpr RawCTextField<R> rawCText(std::string R::*member, std::size_t offset, std::size_t width) {
    return {member, offset, width};
}
template <class R>
constexpr ShortTextField<R> shortText(std::string R::*member, std::size_t offset, std::size_t capacity) {
    return {member, offset, capacity};
}
template <class R>
constexpr IntField<R, std::uint8_t> u8(std::uint8_t R::*member, std::size_t offset) {
    return {member, offset};
}
template <class R>
constexpr IntField<R, std::int16_t> i16(std::int16_t R::*member, std::size_t offset) {
    return {member, offset};
}
template <class R>
constexpr IntField<R, std::uint16_t> u16(std::uint16_t R::*member, std::size_t offset) {
    return {member, offset};
}
template <class R>
constexpr IntField<R, std::int32_t> i32(std::int32_t R::*member, std::size_t offset) {
    return {member, offset};
}
template <class R, std::size_t N>
constexpr BytesField<R, N> bytes(std::array<std::uint8_t, N> R::*member, std::size_t offset) {
    return {member, offset};
}

// A text tail: converted to the code page whole, never cut.
template <class R>
struct TextTail {
    std::string R::*member;

    std::string toWire(const R& r, const CodePage& cp) const { return cp.toWire(r.*member); }
    void read(ByteView b, const CodePage& cp, R& r) const { r.*member = cp.fromWire(asChars(b)); }
};

// A binary tail (voice frames, a video fragment), copied as it is.
template <class R>
struct BytesTail {
    Bytes R::*member;

    std::string_view toWire(const R& r, const CodePage&) const { return asChars(r.*member); }
    void read(ByteView b, const CodePage&, R& r) const { (r.*member).assign(b.begin(), b.end()); }
};

template <class R>
constexpr TextTail<R> textTail(std::string R::*member) {
    return {member};
}
template <class R>
constexpr BytesTail<R> bytesTail(Bytes R::*member) {
    return {member};
}

}  // namespace layout

template <class Fields, class Tails>
struct RecordLayout {
    Command command;
    Fields fields;  // std::tuple of layout:: field descriptors
    Tails tails;    // std::tuple of layout:: tail descriptors, in length-field order
};

template <class Fields, class Tails = std::tuple<>>
constexpr RecordLayout<Fields, Tails> recordLayout(Command command, Fields fields, Tails tails = {}) {
    return {command, fields, tails};
}

namespace layout {

// The bytes of text a field holds on the wire, when it is the field of `member`.
template <class R>
constexpr void textCapacityOf(const CTextField<R>& f, std::string R::*member, std::size_t& out) {
    if (f.member == member) out = f.width - 1;
}
template <class R>
constexpr void textCapacityOf(const RawCTextField<R>& f, std::string R::*member, std::size_t& out) {
    if (f.member == member) out = f.width - 1;
}
template <class R>
constexpr void textCapacityOf(const ShortTextField<R>& f, std::string R::*member, std::size_t& out) {
    if (f.member == member) out = f.capacity;
}
template <class Field, class R>
constexpr void textCapacityOf(const Field&, std::string R::*, std::size_t&) {}

}  // namespace layout

// The bytes of text the fixed field of `member` holds on the wire (a
// CText[N] holds N - 1, a ShortText[N] N), or 0 when the layout has none.
// Forms check what users type against it, so no width is written twice.
template <class Fields, class Tails, class R>
constexpr std::size_t textCapacity(const RecordLayout<Fields, Tails>& l, std::string R::*member) {
    std::size_t out = 0;
    std::apply([&](const auto&... f) { (layout::textCapacityOf(f, member, out), ...); }, l.fields);
    return out;
}

// True when the layout matches its command's row of the command table: it
// declares as many tails as the command has, and every field lies inside the
// fixed body, is not empty and shares no byte with another field or with a
// tail's length field. Checked at compile time next to every layout.
template <class L>
constexpr bool fitsCommand(const L& l) {
    const CommandInfo& info = commandInfo(l.command);
    if (std::tuple_size_v<decltype(l.tails)> != info.tailCount) return false;
    return std::apply(
        [&](const auto&... f) {
            std::array<std::pair<std::size_t, std::size_t>, sizeof...(f) + 2> spans{{{f.offset, f.end()}...}};
            std::size_t n = sizeof...(f);
            for (std::size_t t = 0; t < info.tailCount; ++t) {
                const std::size_t width = info.tails[t].kind == TailLength::U16 ? 2 : 4;
                spans[n++] = {info.tails[t].offset, info.tails[t].offset + width};
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (spans[i].first >= spans[i].second) return false;
                if (spans[i].second > static_cast<std::size_t>(info.fixedBodySize)) return false;
                for (std::size_t j = i + 1; j < n; ++j) {
                    if (spans[i].first < spans[j].second && spans[j].first < spans[i].second) return false;
                }
            }
            return true;
        },
        l.fields);
}

// Writes every field of `r` through `w`.
template <class R, class L>
void writeFields(FieldWriter& w, const L& l, const R& r) {
    std::apply([&](const auto&... f) { (f.write(w, r), ...); }, l.fields);
}

// The record of `l.command` for `r`, its tails already in the code page (the
// member tails are not used). Throws TailTooLong as buildRecord does.
template <class R, class L>
Bytes encodeRecordWireTails(const L& l, const R& r, const CodePage& cp,
                            std::initializer_list<std::string_view> tails) {
    return buildRecord(l.command, cp, [&](FieldWriter& w) { writeFields(w, l, r); }, tails);
}

// The record of `l.command` for `r`: fields, then the tails converted to the
// code page whole. Throws TailTooLong for a tail over its length field.
template <class R, class L>
Bytes encodeRecord(const L& l, const R& r, const CodePage& cp) {
    const auto wire = std::apply([&](const auto&... t) { return std::tuple{t.toWire(r, cp)...}; }, l.tails);
    return std::apply(
        [&](const auto&... t) { return encodeRecordWireTails(l, r, cp, {std::string_view(t)...}); }, wire);
}

// Reads a record from its fixed body and its tails (as many as the layout
// declares; the caller has checked the sizes).
template <class R, class L>
R readRecord(const L& l, ByteView body, std::span<const ByteView> tails, const CodePage& cp) {
    R r{};
    const FieldReader f(body, cp);
    std::apply([&](const auto&... d) { (d.read(f, r), ...); }, l.fields);
    std::apply(
        [&](const auto&... t) {
            [[maybe_unused]] std::size_t i = 0;
            (t.read(tails[i++], cp, r), ...);
        },
        l.tails);
    return r;
}

// Decodes bytes that are exactly one TCP record of `l.command`, or nullopt.
template <class R, class L>
std::optional<R> decodeRecord(const L& l, ByteView record, const CodePage& cp) {
    const auto v = splitRecord(record);
    if (!v || v->info->id != l.command) return std::nullopt;
    return readRecord<R>(l, v->body, v->tails, cp);
}

}  // namespace kiv::common
