// The system address book, backed by a folder of vCard files (one person per file, read in file-name order): each
// person's first, middle and last name (from N), the phone numbers (TEL) with home-fax, work-fax and other labels,
// and the person's vCard representation (the file's bytes). Versions 2.1, 3.0 and 4.0, folded lines, CR LF or LF,
// UTF-8 (with or without byte-order mark), UTF-16 with a byte-order mark, or Mac Roman.
#pragma once

#include "CoreFoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NIABAddressBook* ABAddressBookRef;
typedef const struct NIABPerson* ABPersonRef;
typedef const struct NIABPerson* ABRecordRef;
typedef const struct NIABMultiValue* ABMultiValueRef;

#define kABFirstNameProperty CFSTR("First")
#define kABMiddleNameProperty CFSTR("Middle")
#define kABLastNameProperty CFSTR("Last")
#define kABPhoneProperty CFSTR("Phone")
#define kABPhoneHomeFAXLabel CFSTR("_$!<HomeFAX>!$_")
#define kABPhoneWorkFAXLabel CFSTR("_$!<WorkFAX>!$_")
#define kABPhoneOtherFAXLabel CFSTR("_$!<OtherFAX>!$_")
#define kABPhoneHomeLabel CFSTR("_$!<Home>!$_")
#define kABPhoneWorkLabel CFSTR("_$!<Work>!$_")
#define kABOtherLabel CFSTR("_$!<Other>!$_")

// Borrowed; read again from the folder on every call of ABCopyArrayOfAllPeople.
ABAddressBookRef ABGetSharedAddressBook(void);
// Owned array of people; an empty array when the folder is unset or unreadable.
CFArrayRef ABCopyArrayOfAllPeople(ABAddressBookRef addressBook);
// Owned: a string for the name properties, a multi-value for the phone property; NULL when the person has none.
CFTypeRef ABRecordCopyValue(ABRecordRef record, CFStringRef property);
CFDataRef ABPersonCopyVCardRepresentation(ABPersonRef person);
CFIndex ABMultiValueCount(ABMultiValueRef multiValue);
CFTypeRef ABMultiValueCopyValueAtIndex(ABMultiValueRef multiValue, CFIndex index);
CFStringRef ABMultiValueCopyLabelAtIndex(ABMultiValueRef multiValue, CFIndex index);

// Host side: the folder of the book (NULL: none); a person read from vCard bytes (owned; NULL when the bytes hold no
// card). Files larger than 1 MiB are not read.
void NISetAddressBookFolder(const char* path);
ABPersonRef NIABCreatePersonFromVCard(CFDataRef data);

#ifdef __cplusplus
}
#endif
