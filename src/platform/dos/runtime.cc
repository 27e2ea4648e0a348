// The C and C++ runtime of the DOS program: its start, its exit, its heap
// and the few library functions that the program calls. Everything lives
// in one 64 KiB segment (dos.ld lays it out): the PSP, the code and data,
// the heap above them and the stack at the top. No library of the build
// machine is linked: its libgcc and libstdc++ are 32-bit-mode code.
//
// Built freestanding and without builtins, so that the compiler never
// turns these loops into calls of themselves.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {

// dos.ld's symbols.
extern char __bss_start[];
extern char __bss_end[];
extern char __heap_start[];
extern char __heap_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

int main(int argc, char** argv);
[[noreturn]] void _Exit(int status) noexcept;

// The platform layer's last step before a run ends, whichever way: it
// makes the starting drive and directory current again.
void nota_dos_leave();

}  // extern "C"

namespace {

[[noreturn]] void terminate_process(int status) {
  asm volatile("int $0x21" : : "a"(0x4c00 | (status & 0xff)));
  __builtin_unreachable();
}

}  // namespace

// The entry point: DOS starts the program with CS, DS, ES and SS on its
// PSP (the MZ header's CS and SS are -10h paragraphs from the load image),
// IP at 0100h. The first lines run on any 8086: a processor older than the
// 386, or a DOS older than 3.3, gets a line and exit status 5 before any
// 32-bit instruction runs.
asm(R"(
    .section .text.start,"ax"
    .globl _start
_start:
    .code16
    cld
    pushf
    pushf
    popw %ax
    andw $0x0fff, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je 1f
    movw $0x7000, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    testw $0x7000, %ax
    jz 1f
    popf
    movw $0x3000, %ax
    int $0x21
    cmpb $3, %al
    jb 2f
    ja 3f
    cmpb $30, %ah
    jae 3f
2:  movw $old_dos, %dx
    jmp 4f
1:  movw $old_cpu, %dx
4:  movb $0x09, %ah
    int $0x21
    movw $0x4c05, %ax
    int $0x21
old_cpu:
    .ascii "NOTA needs a 386 or later.\r\n$"
old_dos:
    .ascii "NOTA needs DOS 3.3 or later.\r\n$"
3:  movl $__stack_top, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    .code16gcc
    calll nota_dos_start
    .text
)");

extern "C" [[noreturn]] void nota_dos_start() {
  for (void (**constructor)() = __init_array_start; constructor != __init_array_end;
       ++constructor)
    (*constructor)();
  _Exit(main(0, nullptr));
}

// Every end of the run comes here: the end of main, a run that can't get
// memory, Ctrl-C.
extern "C" [[noreturn]] void _Exit(int status) noexcept {
  nota_dos_leave();
  terminate_process(status);
}

extern "C" [[noreturn]] void abort() noexcept { _Exit(5); }

// Static objects' destructors would run at the end of the process, which
// frees everything anyway.
extern "C" int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
extern "C" {
void* __dso_handle = nullptr;
}
extern "C" [[noreturn]] void __cxa_pure_virtual() { abort(); }

// The heap: blocks between the end of the data and the bottom of the
// stack, each after a header with its size. Free blocks lie in a list in
// address order, and neighbours merge when freed.
namespace {

struct Block {
  size_t size;  // of the whole block, header included
  Block* next;  // while free
};

constexpr size_t kHeaderSize = sizeof(size_t);
constexpr size_t kAlign = 4;

Block* free_list = nullptr;
char* heap_top = nullptr;  // the end of the part handed out so far

void* allocate(size_t size) {
  if (size > 0xfff0) return nullptr;
  size_t need = (size + kHeaderSize + kAlign - 1) & ~(kAlign - 1);
  if (need < sizeof(Block)) need = sizeof(Block);
  for (Block** link = &free_list; *link != nullptr; link = &(*link)->next) {
    Block* block = *link;
    if (block->size < need) continue;
    if (block->size - need >= sizeof(Block) + kAlign) {
      Block* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + need);
      rest->size = block->size - need;
      rest->next = block->next;
      block->size = need;
      *link = rest;
    } else {
      *link = block->next;
    }
    return reinterpret_cast<char*>(block) + kHeaderSize;
  }
  if (heap_top == nullptr) heap_top = __heap_start;
  if (static_cast<size_t>(__heap_end - heap_top) < need) return nullptr;
  Block* block = reinterpret_cast<Block*>(heap_top);
  block->size = need;
  heap_top += need;
  return reinterpret_cast<char*>(block) + kHeaderSize;
}

void release(void* pointer) {
  if (pointer == nullptr) return;
  Block* block = reinterpret_cast<Block*>(static_cast<char*>(pointer) - kHeaderSize);
  Block** link = &free_list;
  while (*link != nullptr && *link < block) link = &(*link)->next;
  block->next = *link;
  *link = block;
  if (block->next != nullptr && reinterpret_cast<char*>(block) + block->size ==
                                    reinterpret_cast<char*>(block->next)) {
    block->size += block->next->size;
    block->next = block->next->next;
  }
  if (link != &free_list) {
    Block* before =
        reinterpret_cast<Block*>(reinterpret_cast<char*>(link) - offsetof(Block, next));
    if (reinterpret_cast<char*>(before) + before->size ==
        reinterpret_cast<char*>(block)) {
      before->size += block->size;
      before->next = block->next;
    }
  }
}

std::new_handler new_handler = nullptr;

}  // namespace

namespace std {

new_handler set_new_handler(new_handler handler) noexcept {
  new_handler before = ::new_handler;
  ::new_handler = handler;
  return before;
}

new_handler get_new_handler() noexcept { return ::new_handler; }

// The library's exceptions, which this program can't throw: each means a
// size beyond what the heap can give, and ends the run as memory running
// out does.
[[noreturn]] void __throw_bad_alloc() {
  if (::new_handler != nullptr) ::new_handler();
  _Exit(5);
}
[[noreturn]] void __throw_bad_array_new_length() { __throw_bad_alloc(); }
[[noreturn]] void __throw_length_error(const char*) { __throw_bad_alloc(); }
[[noreturn]] void __throw_logic_error(const char*) { __throw_bad_alloc(); }
[[noreturn]] void __throw_out_of_range(const char*) { __throw_bad_alloc(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { __throw_bad_alloc(); }
[[noreturn]] void __throw_invalid_argument(const char*) { __throw_bad_alloc(); }
[[noreturn]] void __throw_bad_function_call() { __throw_bad_alloc(); }

}  // namespace std

void* operator new(size_t size) {
  for (;;) {
    if (void* pointer = allocate(size)) return pointer;
    if (new_handler == nullptr) _Exit(5);
    new_handler();
  }
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, size_t) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { release(pointer); }

// The string functions.
extern "C" {

void* memcpy(void* to, const void* from, size_t size) {
  char* t = static_cast<char*>(to);
  const char* f = static_cast<const char*>(from);
  while (size-- > 0) *t++ = *f++;
  return to;
}

void* memmove(void* to, const void* from, size_t size) {
  char* t = static_cast<char*>(to);
  const char* f = static_cast<const char*>(from);
  if (t < f) {
    while (size-- > 0) *t++ = *f++;
  } else {
    while (size-- > 0) t[size] = f[size];
  }
  return to;
}

void* memset(void* to, int byte, size_t size) {
  char* t = static_cast<char*>(to);
  while (size-- > 0) *t++ = static_cast<char>(byte);
  return to;
}

int memcmp(const void* a, const void* b, size_t size) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; size > 0; --size, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* from, int byte, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(from);
  for (; size > 0; --size, ++p) {
    if (*p == static_cast<unsigned char>(byte)) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

size_t strlen(const char* text) {
  size_t size = 0;
  while (text[size] != '\0') ++size;
  return size;
}

char* strcpy(char* to, const char* from) {
  char* t = to;
  while ((*t++ = *from++) != '\0') {
  }
  return to;
}

char* strncpy(char* to, const char* from, size_t size) {
  size_t i = 0;
  for (; i < size && from[i] != '\0'; ++i) to[i] = from[i];
  for (; i < size; ++i) to[i] = '\0';
  return to;
}

char* strchr(const char* text, int c) {
  for (;; ++text) {
    if (*text == static_cast<char>(c)) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

int strcmp(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) ++x, ++y;
  return *x == *y ? 0 : *x < *y ? -1 : 1;
}

int strncmp(const char* a, const char* b, size_t size) {
  for (; size > 0; --size, ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

// 64-bit division, which the 386 has no instruction for.
unsigned long long __udivmoddi4(unsigned long long n, unsigned long long d,
                                unsigned long long* remainder) {
  unsigned long long quotient = 0;
  if (d != 0) {
    int shift = 0;
    while (static_cast<long long>(d) > 0 && d < n) {
      d <<= 1;
      ++shift;
    }
    for (; shift >= 0; --shift) {
      quotient <<= 1;
      if (n >= d) {
        n -= d;
        quotient |= 1;
      }
      d >>= 1;
    }
  }
  if (remainder != nullptr) *remainder = n;
  return quotient;
}

unsigned long long __udivdi3(unsigned long long n, unsigned long long d) {
  return __udivmoddi4(n, d, nullptr);
}

unsigned long long __umoddi3(unsigned long long n, unsigned long long d) {
  unsigned long long remainder;
  __udivmoddi4(n, d, &remainder);
  return remainder;
}

long long __divdi3(long long n, long long d) {
  bool negative = (n < 0) != (d < 0);
  unsigned long long q =
      __udivmoddi4(n < 0 ? 0 - static_cast<unsigned long long>(n) : n,
                   d < 0 ? 0 - static_cast<unsigned long long>(d) : d, nullptr);
  return negative ? -static_cast<long long>(q) : static_cast<long long>(q);
}

long long __divmoddi4(long long n, long long d, long long* remainder) {
  long long q = __divdi3(n, d);
  if (remainder != nullptr) *remainder = n - q * d;
  return q;
}

long long __moddi3(long long n, long long d) {
  unsigned long long remainder;
  __udivmoddi4(n < 0 ? 0 - static_cast<unsigned long long>(n) : n,
               d < 0 ? 0 - static_cast<unsigned long long>(d) : d, &remainder);
  return n < 0 ? -static_cast<long long>(remainder) : static_cast<long long>(remainder);
}

// printf's conversions as far as the program uses them: flags "-" and "0",
// a width, a precision for strings, the length modifiers hh, h, l and z
// (all of them 32 bits or less here), and c, s, d, i, u, x, X and %. A
// 64-bit number (ll) is no conversion of its: the call fails.
int vsnprintf(char* out, size_t room, const char* format, va_list args) {
  size_t size = 0;
  auto put = [&](char c) {
    if (size + 1 < room) out[size] = c;
    ++size;
  };
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      put(*p);
      continue;
    }
    ++p;
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == '-')
        left = true;
      else if (*p == '0')
        zero = true;
      else
        break;
    }
    int width = 0;
    for (; *p >= '0' && *p <= '9'; ++p) width = width * 10 + (*p - '0');
    int precision = -1;
    if (*p == '.') {
      precision = 0;
      for (++p; *p >= '0' && *p <= '9'; ++p) precision = precision * 10 + (*p - '0');
    }
    int longs = 0;
    while (*p == 'h' || *p == 'l' || *p == 'z') {
      if (*p == 'l') ++longs;
      ++p;
    }
    if (longs >= 2) return -1;
    char digits[24];
    int count = 0;
    const char* text = digits;
    bool negative = false;
    switch (*p) {
      case 'c':
        digits[0] = static_cast<char>(va_arg(args, int));
        count = 1;
        break;
      case 's':
        text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        while (text[count] != '\0' && (precision < 0 || count < precision)) ++count;
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        bool is_signed = *p == 'd' || *p == 'i';
        unsigned long value = va_arg(args, unsigned long);
        if (is_signed && static_cast<long>(value) < 0) {
          negative = true;
          value = 0 - value;
        }
        unsigned base = *p == 'x' || *p == 'X' ? 16 : 10;
        const char* alphabet = *p == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        char reversed[24];
        int n = 0;
        do {
          reversed[n++] = alphabet[value % base];
          value /= base;
        } while (value != 0);
        while (n > 0) digits[count++] = reversed[--n];
        break;
      }
      case '%':
        digits[0] = '%';
        count = 1;
        break;
      default: return -1;
    }
    int length = count + (negative ? 1 : 0);
    int pad = width > length ? width - length : 0;
    bool zeros = zero && !left && *p != 's' && *p != 'c';
    if (!left && !zeros) {
      for (; pad > 0; --pad) put(' ');
    }
    if (negative) put('-');
    if (zeros) {
      for (; pad > 0; --pad) put('0');
    }
    for (int i = 0; i < count; ++i) put(text[i]);
    for (; pad > 0; --pad) put(' ');
  }
  if (room > 0) out[size < room ? size : room - 1] = '\0';
  return static_cast<int>(size);
}

int snprintf(char* out, size_t room, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int size = vsnprintf(out, room, format, args);
  va_end(args);
  return size;
}

}  // extern "C"
