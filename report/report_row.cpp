/*
 * Maps DXT numbers and image outcomes to string literals, so callers never free the result.
 */
#include "report/report_row.h"

const char* DxtName(int32_t dxtType) {
    switch (dxtType) {
        case 1: return "DXT1";
        case 3: return "DXT3";
        case 5: return "DXT5";
    }
    return "-";
}

const char* OutcomeName(ImageOutcome outcome) {
    switch (outcome) {
        case ImageOutcome::Error: return "error";
        case ImageOutcome::Skipped: return "skipped";
        case ImageOutcome::Processed: return "processed";
        case ImageOutcome::Abandoned: return "abandoned";
    }
    // Reached only by a value matching no case, which therefore reads as a failure.
    return "error";
}
