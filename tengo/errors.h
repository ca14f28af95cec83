#pragma once

// The interpreter's sentinel errors. Host objects and host functions answer with them and
// the interpreter recognises them by identity (never by text) to build its messages, for
// example "not indexable: string" from ErrNotIndexable answered by an IndexGet.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tengo {

inline const base::Error ErrStackOverflow{"stack overflow"};
inline const base::Error ErrObjectAllocLimit{"object allocation limit exceeded"};
inline const base::Error ErrIndexOutOfBounds{"index out of bounds"};
inline const base::Error ErrInvalidIndexType{"invalid index type"};
inline const base::Error ErrInvalidIndexValueType{"invalid index value type"};
inline const base::Error ErrInvalidIndexOnError{"invalid index on error"};
inline const base::Error ErrInvalidOperator{"invalid operator"};
inline const base::Error ErrWrongNumArguments{"wrong number of arguments"};
inline const base::Error ErrBytesLimit{"exceeding bytes size limit"};
inline const base::Error ErrStringLimit{"exceeding string size limit"};
inline const base::Error ErrNotIndexable{"not indexable"};
inline const base::Error ErrNotIndexAssignable{"not index-assignable"};
inline const base::Error ErrNotImplemented{"not implemented"};
inline const base::Error ErrInvalidRangeStep{"range step must be greater than 0"};
inline const base::Error ErrInvalidArgumentType{"invalid type for argument"};

// An invalid-argument-type error naming the argument, the expected kind and the type
// found. Recognised with AsInvalidArgumentType; shown to scripts through ErrorText.
[[nodiscard]] base::Error InvalidArgumentType(std::string_view name, std::string_view expected,
                                              std::string_view found);

struct ArgumentTypeParts {
  std::string name, expected, found;
};
[[nodiscard]] std::optional<ArgumentTypeParts> AsInvalidArgumentType(const base::Error& e);

// The text of an error as a script's host sees it when the interpreter does not
// translate it ("invalid type for argument 'x': expected int, found string" for an
// argument error, the error's own text otherwise).
[[nodiscard]] std::string ErrorText(const base::Error& e);

}  // namespace tengo
