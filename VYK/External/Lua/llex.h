// Lexer of the script compiler: turns the bytes of a source chunk into tokens for the parser and
// composes every compile-time error message ("chunk:line: message near 'token'").
#pragma once

#include "lobject.h"
#include "lzio.h"

// Codes of the multi-character tokens; a single-character token is its byte value.
constexpr int FIRST_RESERVED = 257;

enum RESERVED {
    // Reserved words, in the order of their reserved index (1..21).
    TK_AND = FIRST_RESERVED, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE, TK_FOR,
    TK_FUNCTION, TK_IF, TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT, TK_RETURN, TK_THEN,
    TK_TRUE, TK_UNTIL, TK_WHILE,
    // Other multi-character tokens.
    TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_NUMBER, TK_NAME, TK_STRING, TK_EOS
};

constexpr int NUM_RESERVED = TK_WHILE - FIRST_RESERVED + 1;

struct SemInfo {
    lua_Number r;
    TString* ts;
    // A decimal numeral above the largest integer: it reads as that integer, but negated it is
    // the smallest one ("-2147483648").
    bool saturated;
};

struct Token {
    int token;
    SemInfo seminfo;
};

struct FuncState;

struct LexState {
    int current;          // byte last read, or EOZ at the end of the stream
    int linenumber;       // line being read
    int lastline;         // line of the last token consumed
    Token t;              // current token
    Token lookahead;      // token read ahead; TK_EOS when none is held
    FuncState* fs;        // innermost function being compiled
    lua_State* L;
    ZIO* z;
    Mbuffer* buff;        // text of the token being scanned
    TString* source;      // chunk name
};

void luaX_init(lua_State* L);
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source);
TString* luaX_newstring(LexState* ls, const char* str, size_t l);
void luaX_next(LexState* ls);
void luaX_lookahead(LexState* ls);
[[noreturn]] void luaX_lexerror(LexState* ls, const char* msg, int token);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* msg);
const char* luaX_token2str(LexState* ls, int token);
