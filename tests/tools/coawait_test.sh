#!/usr/bin/env bash
# The co_await check passes on the tree, names each forbidden form planted in a copy of a file (on
# the line it stands on), and lets the allowed forms, comments and texts pass.
set -euo pipefail
source_dir=$1
check="$source_dir/scripts/check-coawait"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=library/launch.cpp

"$check" "$source_dir" || { echo "the tree itself breaks the co_await rule" >&2; exit 1; }

fresh() {  # text: a new copy of src/ with the text appended to the file
  rm -rf "$work/src" && cp -r "$source_dir/src" "$work/src"
  printf '%s\n' "$1" >>"$work/src/$file"
}

plant() {  # name line text: the check must fail and name the text's line (counted from 1 within it)
  local name=$1 offset=$2 text=$3
  local line=$(($(wc -l <"$source_dir/src/$file") + offset))
  fresh "$text"
  if "$check" "$work" 2>"$work/out"; then
    echo "a planted $name passed" >&2
    exit 1
  fi
  grep -qF "src/$file:$line: $name inside a co_await expression" "$work/out" || {
    echo "the report does not name the planted $name on line $line:" >&2
    cat "$work/out" >&2
    exit 1
  }
}
plant "a braced temporary" 1 'auto planted() -> asio::awaitable<void> { co_await send(Options{1, 2}); }'
plant "a braced temporary" 1 'auto planted() -> asio::awaitable<void> { co_await send(Options{.retries = 2}); }'
plant "a braced temporary" 1 'auto planted() -> asio::awaitable<void> { co_await connect(url, {}); }'
plant "a braced temporary" 1 'auto planted() -> asio::awaitable<void> { co_await send(std::optional<Reason>{}); }'
plant "a braced temporary" 3 'auto planted() -> asio::awaitable<void> {
  if (co_await send(url,
                    Options{}))
    co_return;
}'
plant "a lambda that captures by value" 1 'auto planted() -> asio::awaitable<void> { co_await async::blocking([dir] { remove(dir); }); }'
plant "a lambda that captures by value" 1 'auto planted() -> asio::awaitable<void> { co_await async::blocking([=] { remove(dir); }); }'
plant "a lambda that captures by value" 1 'auto planted() -> asio::awaitable<void> { co_await run([&a, b]() mutable { b(a); }); }'
plant "a lambda that captures by value" 2 'auto planted() -> asio::awaitable<void> {
  const bool ok = co_await run(values[0], [keep = std::move(keep)](auto handler) { handler(keep); });
}'
plant "a lambda that captures by value" 1 'auto planted() -> asio::awaitable<void> { co_await [keep]() -> asio::awaitable<void> { co_return; }(); }'
plant "a ?: expression" 1 'auto planted() -> asio::awaitable<void> { co_await (first ? fetch(a) : fetch(b)); }'
plant "a ?: expression" 1 'auto planted() -> asio::awaitable<void> { co_return co_await fetch(previous ? &previous->x : nullptr); }'

# The allowed forms, and forbidden ones where no co_await expression holds them, pass.
fresh '// co_await send(Options{1, 2}) in a comment
auto planted() -> asio::awaitable<void> {
  co_await send(Options(1, 2), make_options(), std::move(options), values[0], "{not code}", '"'{'"');
  co_await async::blocking([&] { return first ? Options{1} : Options{2}; });
  co_await async::blocking([&dir, this] { remove(dir); });
  co_await run([]() -> int { return 1; });
  co_await run(R"({"a":[1]})");
  Options options{.retries = first ? 1 : 2};
  auto fn = [dir] { remove(dir); };
  co_await async::blocking(std::move(fn));
}'
"$check" "$work" || { echo "allowed forms were reported" >&2; exit 1; }
echo "co_await check: ok"
