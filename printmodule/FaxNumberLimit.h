// The longest fax number the package hands to a machine, in characters of the number as it goes into the dial
// command (after the panel's cleaning: one byte each, printable ASCII).
//
// The dial command carries its number between brackets with no count of its own, so the bound is ours. 255 is what
// a one-byte length, the toolbox's own short-text form, holds; it takes a full international number (15 digits)
// behind any international prefix and outside-line code, with the pauses, '*' and '#' of a calling-card or account
// sequence, several times over, and it keeps a runaway copy (a whole file read as one number) from becoming a dial
// command of hundreds of kilobytes.
//
// One statement for the fax panel (Add, drops, both directions of Sync) and the printer module (the job refuses a
// longer number). streamdump's fax reader keeps its own copy, as it is written from the command descriptions alone;
// a test holds the two together.
#pragma once

enum { kFaxNumberMaxLength = 255 };
