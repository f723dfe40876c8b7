/*
 * Maps each reason a source cannot be read to two fixed strings: a code for serialised records and
 * a sentence for the user.
 */
#include "kb/kb_records.h"

namespace tsl::kb {

// The switch has no default, so compilers that check enum switches can point out a new reason that
// has no case here.
std::string_view to_string(KbSourceReason reason) {
    switch (reason) {
        case KbSourceReason::UnsupportedType:
            return "unsupported-type";
        case KbSourceReason::NotFound:
            return "not-found";
        case KbSourceReason::NotADirectory:
            return "not-a-directory";
        case KbSourceReason::Unreadable:
            return "unreadable";
        case KbSourceReason::NotAdmitted:
            return "not-admitted";
    }
    // Reached only by a value outside the enumerators; it gets the same answer as Unreadable, here
    // and in the function below.
    return "unreadable";
}

std::string_view reason_text(KbSourceReason reason) {
    switch (reason) {
        case KbSourceReason::UnsupportedType:
            return "unsupported source type: only 'folder' sources are implemented";
        case KbSourceReason::NotFound:
            return "the folder does not exist any more";
        case KbSourceReason::NotADirectory:
            return "the configured path is not a folder";
        case KbSourceReason::Unreadable:
            return "the folder cannot be read";
        case KbSourceReason::NotAdmitted:
            return "the folder was not chosen in this session — pick it again";
    }
    return "the folder cannot be read";
}

}  // namespace tsl::kb
