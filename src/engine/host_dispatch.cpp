/*
 * Turns a module's variadic callback into a typed call of one handler. HostDispatch wraps the
 * arguments in a WordReader and Dispatch picks the table entry for the id, which fixes at compile
 * time how many words Run reads. Run then gives those words to the test hook or to a Thunk that
 * rebuilds the handler's parameters from them. Table and handler signature must agree on the word
 * count, which a static_assert checks for served ids.
 */
#include "engine/host_dispatch.h"

#include "engine/host_callback_table.h"
#include "engine/host_handlers.h"
#include "engine/host_http.h"
#include "engine/runtime_files.h"
#include "engine/runtime_images.h"
#include "engine/runtime_memory.h"
#include "engine/runtime_services.h"
#include "engine/runtime_sockets.h"
#include "engine/runtime_streams.h"
#include "engine/runtime_sync.h"
#include "engine/runtime_text.h"

#include <array>
#include <cstdarg>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

HostDispatchHookFn HostDispatchHook = nullptr;

namespace {

// Words come from the call itself or, in the va_list form, from the va_list
// that the first word points to; that pointer is read only when a word is.
class WordReader
{
public:
    WordReader(va_list* outer, bool indirect) : outer_(outer), indirect_(indirect) {}

    EngineWord Next()
    {
        // The list is reached through a pointer, so that a read advances the very list
        // HostDispatch started and later ends.
        if (!indirect_)
            return va_arg(*outer_, EngineWord);
        if (inner_ == nullptr)
            inner_ = va_arg(*outer_, va_list*);
        return va_arg(*inner_, EngineWord);
    }

private:
    va_list* outer_;
    bool indirect_;
    va_list* inner_ = nullptr;
};

// Pointers and the HostWord enum are not integral types, so they count as one word even where they
// are 8 bytes wide.
template <class T> constexpr uint32_t kWordsOf = std::is_integral_v<T> && sizeof(T) == 8 ? 2 : 1;

template <class T> T FromWords(const EngineWord* w)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(w[0]);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
        // Both halves are cut to 32 bits before widening, so upper or sign bits of a word cannot
        // spill over: words 0x1 and 0x2 give 0x200000001.
        return static_cast<T>(uint64_t{static_cast<uint32_t>(w[0])} |
                              (uint64_t{static_cast<uint32_t>(w[1])} << 32));
    } else {
        return static_cast<T>(w[0]);
    }
}

template <class F> struct Signature;

template <class R, class... Args> struct Signature<R (*)(Args...)>
{
    static constexpr uint32_t kWords = (0u + ... + kWordsOf<Args>);

    static constexpr std::array<uint32_t, sizeof...(Args) + 1> Offsets()
    {
        std::array<uint32_t, sizeof...(Args) + 1> offsets{};
        // The closing 0 keeps the array valid for a handler without parameters. For (uint64_t,
        // pointer) the counts 2, 1 give the offsets 0, 2, 3.
        constexpr uint32_t counts[] = {kWordsOf<Args>..., 0};
        for (size_t i = 0; i < sizeof...(Args); ++i)
            offsets[i + 1] = offsets[i] + counts[i];
        return offsets;
    }

    template <R (*Fn)(Args...), size_t... I>
    static uint32_t Call([[maybe_unused]] const EngineWord* w, std::index_sequence<I...>)
    {
        [[maybe_unused]] constexpr auto offsets = Offsets();
        return Fn(FromWords<Args>(w + offsets[I])...);
    }

    // The handler is a template argument, so handlers of different types all become the one
    // function type that Run accepts.
    template <R (*Fn)(Args...)> static uint32_t Thunk(const EngineWord* w)
    {
        return Call<Fn>(w, std::index_sequence_for<Args...>{});
    }
};

uint32_t NotSupported(const EngineWord*)
{
    return ENGINE_NOT_SUPPORTED;
}

template <uint32_t N> uint32_t Run(uint32_t id, WordReader& reader, uint32_t (*handler)(const EngineWord*))
{
    // An array of length zero is not allowed, hence one unused word when N is 0.
    EngineWord words[N == 0 ? 1 : N] = {};
    // Words are read before the hook or handler is chosen, so unsupported ids consume theirs too.
    for (uint32_t i = 0; i < N; ++i)
        words[i] = reader.Next();
    if (HostDispatchHook != nullptr)
        return HostDispatchHook(id, words, N);
    try {
        return handler(words);
    } catch (const std::bad_alloc&) {
        return ENGINE_OUT_OF_MEMORY;
    } catch (...) {
        return ENGINE_FAILURE;
    }
}

#define HOST_SERVED_CASE(id, words, handler)                                                                 \
    case id: {                                                                                               \
        using Sig = Signature<decltype(&handler)>;                                                           \
        static_assert(Sig::kWords == (words), "the handler of " #id " takes another number of words");       \
        return Run<words>(id, reader, &Sig::template Thunk<&handler>);                                       \
    }
#define HOST_OTHER_CASE(id, words)                                                                           \
    case id:                                                                                                 \
        return Run<words>(id, reader, &NotSupported);

uint32_t Dispatch(uint32_t id, WordReader& reader)
{
    switch (id) {
        HOST_CALLBACK_TABLE(HOST_SERVED_CASE, HOST_OTHER_CASE, HOST_OTHER_CASE)
    default:
        return ENGINE_NOT_SUPPORTED;
    }
}

// The variadic tail swallows a handler name, so one macro fits entries with and without it.
#define HOST_WORDS_CASE(id, words, ...)                                                                      \
    case id:                                                                                                 \
        return words;

} // namespace

int HostCallbackWords(uint32_t callbackId)
{
    switch (callbackId) {
        HOST_CALLBACK_TABLE(HOST_WORDS_CASE, HOST_WORDS_CASE, HOST_WORDS_CASE)
    default:
        return -1;
    }
}

uint32_t HostDispatch(EngineWord callbackId, ...)
{
    va_list arguments;
    va_start(arguments, callbackId);
    uint32_t id = static_cast<uint32_t>(callbackId);
    WordReader reader(&arguments, (id & ENGINE_CALLBACK_VA_LIST) != 0);
    // The flag bit is stripped here, so the table and the hook see the plain id.
    uint32_t result = Dispatch(id & ~ENGINE_CALLBACK_VA_LIST, reader);
    va_end(arguments);
    return result;
}
