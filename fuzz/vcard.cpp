// The fax panel's text work on dropped files: decoding (byte-order marks, UTF-16 without one, UTF-8, Mac Roman),
// cutting into cards and the vCard-file parser. Checks: every card is a piece of the text, in order and without
// overlap; the parser's name and number hold no line end; the number holds no ';'.
#include <cstdlib>

#include "VCardText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = DecodeCardText(std::span<const uint8_t>(data, size));
    size_t at = 0;
    for (const std::u16string& card : CutCards(text)) {
        if (card.empty() || text.compare(at, card.size(), card) != 0) std::abort();
        at += card.size();
    }
    const CardFax fax = FindNameAndFaxnum(text);
    if (fax.name && fax.name->find_first_of(u"\r\n") != std::u16string::npos) std::abort();
    if (fax.number.find_first_of(u"\r\n;") != std::u16string::npos) std::abort();
    if (!fax.found && (!fax.number.empty() || fax.name)) std::abort();
    return 0;
}
