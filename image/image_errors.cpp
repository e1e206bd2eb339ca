// The image library's error queue and the process-wide hooks that receive its texts and what the
// image layer prints.
#include "image/tex_image.h"

#include <IL/il.h>

#include <cstdio>

#include "image/error_queue.h"

namespace {

// Empties DevIL's error queue, turning each code into a sentence for an installed hook, and passes
// on printed text. CheckImageErrorsFor takes the codes off, looks each one up through TextOfError
// and gives the text to g_hook; CheckImageErrors is the same drain for callers who need no answer.
// PrintImageText goes to g_printHook, or to stdout while that is null. Both hooks are plain
// globals without locking.
ImageErrorHookFn g_hook = nullptr;
ImagePrintHookFn g_printHook = nullptr;

struct ErrorText {
    ILenum code;
    const char* text;
};

// Searched from the top, so the first entry for a code wins. IL_NO_ERROR needs no entry because
// the drain stops on it.
constexpr ErrorText kErrorTexts[] = {
    {IL_INVALID_ENUM, "An unacceptable enumerated value was passed to a function."},
    {IL_OUT_OF_MEMORY, "Could not allocate enough memory in an operation."},
    {IL_FORMAT_NOT_SUPPORTED,
     "The format a function tried to use was not able to be used by that function."},
    {IL_INTERNAL_ERROR,
     "A serious error has occurred. Please e-mail Ralsten with the conditions leading up to this "
     "error being reported."},
    {IL_INVALID_VALUE, "An invalid value was passed to a function or was in a file."},
    {IL_ILLEGAL_OPERATION,
     "The operation attempted is not allowable in the current state. The function returns with no "
     "ill side effects."},
    {IL_ILLEGAL_FILE_VALUE, "An illegal value was found in a file trying to be loaded."},
    {IL_INVALID_FILE_HEADER, "A file's header was incorrect."},
    {IL_INVALID_PARAM, "An invalid parameter was passed to a function, such as a NULL pointer."},
    {IL_COULD_NOT_OPEN_FILE,
     "Could not open the file specified. The file may already be open by another app or may not "
     "exist."},
    {IL_INVALID_EXTENSION,
     "The extension of the specified filename was not correct for the type of image-loading "
     "function."},
    {IL_FILE_ALREADY_EXISTS,
     "The filename specified already belongs to another file. To overwrite files by default, call "
     "ilEnable with the IL_FILE_OVERWRITE parameter."},
    {IL_OUT_FORMAT_SAME, "Tried to convert an image from its format to the same format."},
    {IL_STACK_OVERFLOW,
     "One of the internal stacks was already filled, and the user tried to add on to the full "
     "stack."},
    {IL_STACK_UNDERFLOW,
     "One of the internal stacks was empty, and the user tried to empty the already empty stack."},
    {IL_INVALID_CONVERSION, "An invalid conversion attempt was tried."},
    {IL_LIB_JPEG_ERROR, "An error occurred in the libjpeg library."},
    {IL_LIB_PNG_ERROR, "An error occurred in the libpng library."},
    {IL_UNKNOWN_ERROR,
     "No function sets this yet, but it is possible (not probable) it may be used in the future."},
};

// The result is never null and points to a string literal, so a hook may keep it. A code missing
// from the table gets the closing text.
const char* TextOfError(ILenum code) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    return "Internal library error, error enum not handled. Call a programmer!";
}

}  // namespace

void SetImageErrorHook(ImageErrorHookFn hook) { g_hook = hook; }

ImageErrorHookFn GetImageErrorHook() { return g_hook; }

bool CheckImageErrorsFor(ILenum wanted) {
    bool seen = false;
    // ilGetError removes the code it returns. The loop runs on after a match, so no old error is
    // left to be blamed on a later call.
    for (ILenum code = ilGetError(); code != IL_NO_ERROR; code = ilGetError()) {
        seen = seen || code == wanted;
        // Without a hook the codes are still taken off the queue and their texts are dropped.
        if (g_hook) g_hook(TextOfError(code));
    }
    return seen;
}

// IL_NO_ERROR ends the loop before it is compared, so the result is false here and can be ignored.
void CheckImageErrors() { CheckImageErrorsFor(IL_NO_ERROR); }

void SetImagePrintHook(ImagePrintHookFn hook) { g_printHook = hook; }

void PrintImageText(const char* text) {
    if (g_printHook) {
        g_printHook(text);
        return;
    }
    std::fputs(text, stdout);
    // Flushed because the text may lack a newline and would otherwise sit in the buffer.
    std::fflush(stdout);
}
