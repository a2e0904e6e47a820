// The text work of the drops, apart from every toolbox call so that it can be tested and fuzzed on its own: the
// text of a dropped file or of an address-book card, the cards of a text, and the name and fax number of a vCard
// file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Dropped files above this size are not read.
constexpr std::size_t kMaxDropFileBytes = 1u << 20;

// The text of card bytes. A byte-order mark decides where there is one (UTF-8, UTF-16 big- or little-endian); else
// a zero byte among the first two gives UTF-16 away; else the bytes are UTF-8 when they are valid UTF-8, Mac Roman
// when they are not. The same for dropped files and for the address book's cards, so a card matches itself.
std::u16string DecodeCardText(std::span<const std::uint8_t> bytes);

// The cards of a text: each runs from its start to the line feed that ends its "END:VCARD" line (any case) or to
// the end of the text; text after the last such line is no card.
std::vector<std::u16string> CutCards(const std::u16string& text);

// Two texts equal without regard to the case of ASCII letters.
bool SameCardText(const std::u16string& a, const std::u16string& b);

// The first fax line of a vCard file: the number of its first ";FAX:" line and the name of the last "FN:" line
// before it. Names and numbers end at a carriage return or a line feed (numbers also at ';').
struct CardFax {
    bool found = false;                 // a ";FAX:" line was found
    std::optional<std::u16string> name;  // none when no "FN:" line came before
    std::u16string number;
};
CardFax FindNameAndFaxnum(const std::u16string& text);
