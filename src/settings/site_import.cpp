#include "settings/site_import.h"

#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/error_text.h"
#include "platform/file_write.h"
#include "platform/utf8.h"

namespace rs {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// A file larger than this is no list of addresses.
constexpr off_t kLongestListFile = off_t{64} * 1024 * 1024;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

std::string_view WithoutBom(std::string_view content) {
  if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) content.remove_prefix(kUtf8Bom.size());
  return content;
}

// Calls `line` for each line, without its line end.
template <typename F>
void ForEachLine(std::string_view content, F&& line) {
  while (!content.empty()) {
    const size_t end = content.find('\n');
    line(content.substr(0, end));
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
}

// The filters of the next of `count` addresses, kept only once one of them
// brings some: a long list without filters would otherwise hold three empty
// texts for every address.
void KeepFilters(std::vector<SiteFilters>& kept, size_t count, SiteFilters brought) {
  if (brought.Empty() && kept.empty()) return;
  kept.resize(count);
  kept.push_back(std::move(brought));
}

// One entry of a list: a web address is kept with its filters (or handed
// to a reader's sink when there is one), anything else counted.
void Take(std::string_view entry, AddressListEntries& entries, SiteFilters filters = {},
          const ListFileReader::AddressSink* sink = nullptr) {
  const std::string address = StoredAddress(Trim(entry));
  if (!IsImportableAddress(address)) {
    ++entries.notWeb;
  } else if (sink != nullptr) {
    (*sink)(address, std::move(filters));
  } else {
    KeepFilters(entries.filters, entries.addresses.size(), std::move(filters));
    entries.addresses.push_back(address);
  }
}

void ParseLines(std::string_view content, AddressListEntries& entries) {
  ForEachLine(content, [&](std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == '#') return;
    Take(line, entries);
  });
}

// The value of a YAML line "KEY: VALUE" or "- KEY: VALUE"; nothing for any
// other line.
std::optional<std::string> YamlValue(std::string_view line, std::string_view key) {
  line = Trim(line);
  if (!line.empty() && line.front() == '-') {
    line.remove_prefix(1);
    if (!line.empty() && !IsSpace(line.front())) return std::nullopt;
    line = Trim(line);
  }
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != ':') return std::nullopt;
  line = Trim(line.substr(1));
  std::string value;
  if (!line.empty() && line.front() == '"') {
    for (size_t i = 1; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') return value;
      if (c != '\\' || i + 1 >= line.size()) {
        value += c;
        continue;
      }
      const char escaped = line[++i];
      switch (escaped) {
        case 't': value += '\t'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 'u':
        case 'x': {
          const size_t digits = escaped == 'u' ? 4 : 2;
          uint32_t code = 0;
          size_t k = 0;
          for (; k < digits && i + 1 + k < line.size(); ++k) {
            const char h = Lower(line[i + 1 + k]);
            if (h >= '0' && h <= '9') {
              code = code * 16 + static_cast<uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              code = code * 16 + static_cast<uint32_t>(h - 'a' + 10);
            } else {
              break;
            }
          }
          if (k != digits) return std::string();  // a broken escape: no address
          AppendUtf8(value, code);
          i += digits;
          break;
        }
        default: value += escaped; break;  // \" \\ \/ and the like
      }
    }
    return std::string();  // unclosed: no address
  }
  if (!line.empty() && line.front() == '\'') {
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] != '\'') {
        value += line[i];
        continue;
      }
      if (i + 1 < line.size() && line[i + 1] == '\'') {
        value += '\'';
        ++i;
        continue;
      }
      return value;
    }
    return std::string();
  }
  // A plain value ends where a comment begins.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && i > 0 && IsSpace(line[i - 1])) {
      line = line.substr(0, i);
      break;
    }
  }
  return std::string(Trim(line));
}

std::optional<std::string> YamlUrl(std::string_view line) {
  return YamlValue(line, "url");
}

// The keys of a job that runs a command or a browser instead of reading a
// page.
constexpr std::string_view kCommandKeys[] = {"command", "shell", "navigate"};

// A line that starts a job: "url: ...", "- url: ..." or "- {url: ...}" (or
// the same with a command key).
bool IsYamlJobLine(std::string_view line) {
  line = Trim(line);
  if (!line.empty() && line.front() == '-') line = Trim(line.substr(1));
  if (!line.empty() && line.front() == '{') line.remove_prefix(1);
  if (YamlUrl(line)) return true;
  for (const std::string_view key : kCommandKeys) {
    if (YamlValue(line, key)) return true;
  }
  return false;
}

// The addresses of "url:" lines one by one, for YAML that libyaml cannot
// read: what another monitor's user wrote by hand is still taken.
void ParseYamlLines(std::string_view content, AddressListEntries& entries) {
  ForEachLine(content, [&](std::string_view line) {
    if (const std::optional<std::string> url = YamlUrl(line)) Take(*url, entries);
  });
}

struct ParserFree {
  void operator()(yaml_parser_t* parser) const {
    yaml_parser_delete(parser);
    delete parser;
  }
};
struct DocumentFree {
  void operator()(yaml_document_t* document) const {
    yaml_document_delete(document);
    delete document;
  }
};

// The jobs of a YAML list: every mapping with a "url" key (a page to read)
// or a "command", "shell" or "navigate" key (skipped), in the file's order,
// wherever they stand: a list of jobs, one job per document, or jobs under
// a key of their own.
class YamlJobs {
 public:
  YamlJobs(yaml_document_t& document, AddressListEntries& entries, const ListFileReader::AddressSink* sink)
      : m_document(document), m_entries(entries), m_sink(sink) {
    m_visited.assign(static_cast<std::size_t>(document.nodes.top - document.nodes.start), false);
  }

  void Walk(yaml_node_t* node, int depth) {
    // An alias may point back at a node that holds it, and deep nesting is
    // no list of jobs.
    if (!node || depth > 64) return;
    const auto index = static_cast<std::size_t>(node - m_document.nodes.start);
    if (index >= m_visited.size() || m_visited[index]) return;
    m_visited[index] = true;
    if (node->type == YAML_SEQUENCE_NODE) {
      for (yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top;
           ++item) {
        Walk(Node(*item), depth + 1);
      }
    } else if (node->type == YAML_MAPPING_NODE) {
      if (!TakeJob(*node)) {
        for (yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top;
             ++pair) {
          Walk(Node(pair->value), depth + 1);
        }
      }
    }
  }

 private:
  yaml_node_t* Node(int id) { return yaml_document_get_node(&m_document, id); }

  static std::optional<std::string_view> Scalar(const yaml_node_t* node) {
    if (!node || node->type != YAML_SCALAR_NODE) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
  }

  yaml_node_t* Value(const yaml_node_t& mapping, std::string_view key) {
    for (yaml_node_pair_t* pair = mapping.data.mapping.pairs.start; pair < mapping.data.mapping.pairs.top;
         ++pair) {
      if (Scalar(Node(pair->key)) == key) return Node(pair->value);
    }
    return nullptr;
  }

  bool TakeJob(const yaml_node_t& mapping) {
    for (const std::string_view key : kCommandKeys) {
      if (Value(mapping, key)) {
        ++m_entries.commandJobs;
        return true;
      }
    }
    yaml_node_t* url = Value(mapping, "url");
    if (!url) return false;
    const std::optional<std::string_view> address = Scalar(url);
    if (!address) {
      ++m_entries.notWeb;
      return true;
    }
    SiteFilters filters;
    if (yaml_node_t* filter = Value(mapping, "filter")) TakeFilters(*filter, filters);
    Take(*address, m_entries, std::move(filters), m_sink);
    return true;
  }

  // A job's filters: a text of filters separated by commas, or a list of
  // texts ("css:SELECTOR") and of maps ({css: SELECTOR} or {css: {selector:
  // ..., exclude: ...}}).
  void TakeFilters(const yaml_node_t& filter, SiteFilters& filters) {
    if (const std::optional<std::string_view> text = Scalar(&filter)) {
      std::string_view rest = *text;
      while (true) {
        const std::size_t comma = rest.find(',');
        TakeFilterText(Trim(rest.substr(0, comma)), filters);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      return;
    }
    if (filter.type != YAML_SEQUENCE_NODE) {
      ++m_entries.filtersNotTaken;
      return;
    }
    for (yaml_node_item_t* item = filter.data.sequence.items.start; item < filter.data.sequence.items.top;
         ++item) {
      const yaml_node_t* one = Node(*item);
      if (const std::optional<std::string_view> text = Scalar(one)) {
        TakeFilterText(Trim(*text), filters);
      } else if (one && one->type == YAML_MAPPING_NODE) {
        for (yaml_node_pair_t* pair = one->data.mapping.pairs.start; pair < one->data.mapping.pairs.top;
             ++pair) {
          const std::optional<std::string_view> name = Scalar(Node(pair->key));
          if (name) {
            TakeFilterNode(Trim(*name), Node(pair->value), filters);
          } else {
            ++m_entries.filtersNotTaken;
          }
        }
      } else {
        ++m_entries.filtersNotTaken;
      }
    }
  }

  // "css:SELECTOR", "grepi:PATTERN", "html2text" and the like.
  void TakeFilterText(std::string_view text, SiteFilters& filters) {
    if (text.empty()) return;
    const std::size_t colon = text.find(':');
    const std::string_view name = Trim(text.substr(0, colon));
    const std::string_view argument =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    TakeFilter(name, argument, filters);
  }

  // A filter of the list form: its argument a text, nothing or a map of
  // options.
  void TakeFilterNode(std::string_view name, const yaml_node_t* argument, SiteFilters& filters) {
    if (!argument || Scalar(argument)) {
      TakeFilter(name, argument ? *Scalar(argument) : std::string_view(), filters);
      return;
    }
    if (argument->type != YAML_MAPPING_NODE || (name != "css" && name != "xpath" && name != "grepi")) {
      if (!IsImplied(name)) ++m_entries.filtersNotTaken;
      return;
    }
    // The selector (or pattern) and what to leave out have counterparts
    // here; any other option (the XML method, namespaces, skip, maxitems,
    // sort) changes what is selected, so such a filter is not taken.
    std::optional<std::string_view> main;
    std::optional<std::string_view> exclude;
    const std::string_view mainKey = name == "css" ? "selector" : name == "xpath" ? "path" : "re";
    for (yaml_node_pair_t* pair = argument->data.mapping.pairs.start; pair < argument->data.mapping.pairs.top;
         ++pair) {
      const std::optional<std::string_view> key = Scalar(Node(pair->key));
      const std::optional<std::string_view> value = Scalar(Node(pair->value));
      if (key == mainKey && value) {
        main = value;
      } else if (key == "exclude" && value && name != "grepi") {
        exclude = value;
      } else if (!(key == "method" && value == "html" && name != "grepi")) {
        ++m_entries.filtersNotTaken;
        return;
      }
    }
    if (!main && !exclude) {
      ++m_entries.filtersNotTaken;
      return;
    }
    if (main && !TakeFilter(name, *main, filters)) return;
    if (exclude && !AddSelector(name, *exclude, filters.ignore)) ++m_entries.filtersNotTaken;
  }

  // What the page text does anyway: the text of the HTML, its lines trimmed.
  static bool IsImplied(std::string_view name) { return name == "html2text" || name == "strip"; }

  // A selector of the kind `kind` in the row's form, on one line: CSS as it
  // is, XPath made to start with "/" or "(" (a relative path in parentheses)
  // so that it reads as XPath; nothing when it cannot be used.
  static std::optional<std::string> Selector(std::string_view kind, std::string_view text) {
    std::string selector(Trim(text));
    for (char& c : selector) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    if (selector.empty()) return std::nullopt;
    if (kind == "xpath" && selector.front() != '/' && selector.front() != '(')
      selector = "(" + selector + ")";
    if (CheckSelector(selector)) return std::nullopt;
    return selector;
  }

  static bool AddSelector(std::string_view kind, std::string_view text, std::string& lines) {
    const std::optional<std::string> selector = Selector(kind, text);
    if (!selector) return false;
    if (!lines.empty()) lines += '\n';
    lines += *selector;
    return true;
  }

  // False when the filter was not taken (and counted so).
  bool TakeFilter(std::string_view name, std::string_view argument, SiteFilters& filters) {
    if (name == "css" || name == "xpath") {
      // A second selector would read inside the first one's parts, which
      // Only cannot say.
      const std::optional<std::string> selector =
          filters.only.empty() ? Selector(name, argument) : std::nullopt;
      if (!selector) {
        ++m_entries.filtersNotTaken;
        return false;
      }
      filters.only = *selector;
      return true;
    }
    if (name == "grepi") {
      if (argument.empty() || argument.find_first_of("\r\n") != std::string_view::npos ||
          CheckLinePattern(argument)) {
        ++m_entries.filtersNotTaken;
        return false;
      }
      if (!filters.ignoreLines.empty()) filters.ignoreLines += '\n';
      filters.ignoreLines += argument;
      return true;
    }
    if (IsImplied(name)) return true;
    ++m_entries.filtersNotTaken;
    return false;
  }

  yaml_document_t& m_document;
  AddressListEntries& m_entries;
  const ListFileReader::AddressSink* m_sink;
  std::vector<bool> m_visited;
};

// The jobs of a YAML file as libyaml reads it; false with the reason when
// the file is not well-formed YAML.
// With a sink, the jobs' addresses go there as they are read.
bool ReadYaml(std::string_view content, AddressListEntries& read, std::string& problem,
              const ListFileReader::AddressSink* sink = nullptr) {
  std::unique_ptr<yaml_parser_t, ParserFree> parser(new yaml_parser_t{});
  if (!yaml_parser_initialize(parser.get())) {
    problem = "no memory to read YAML";
    return false;
  }
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(content.data()),
                               content.size());
  read.format = AddressListFormat::Yaml;
  while (true) {
    auto document = std::make_unique<yaml_document_t>();
    if (!yaml_parser_load(parser.get(), document.get())) {
      // A document that failed holds nothing to free.
      const yaml_parser_t& p = *parser;
      problem = "not well-formed YAML (line " + std::to_string(p.problem_mark.line + 1) + ": " +
                (p.problem ? p.problem : "cannot be read") + ")";
      return false;
    }
    std::unique_ptr<yaml_document_t, DocumentFree> loaded(document.release());
    yaml_node_t* root = yaml_document_get_root_node(loaded.get());
    if (!root) return true;  // the end of the stream
    YamlJobs(*loaded, read, sink).Walk(root, 0);
  }
}

// What a file is; for YAML that libyaml reads, its jobs too.
AddressListFormat Recognise(std::string_view content, AddressListEntries* yaml, std::string* problem,
                            bool keepYaml = true) {
  content = Trim(WithoutBom(content));
  // A bookmark file is HTML: it opens with its document type or a tag.
  if (!content.empty() && content.front() == '<') return AddressListFormat::Bookmarks;
  // A line that is an address alone, from its first character on, makes a
  // list of addresses whatever else it holds: an exported list is read
  // back as it was written, even where its lines would also parse as YAML.
  // (An address in YAML stands behind a key, or indented in a block.)
  bool urlKey = false;
  bool bareAddress = false;
  ForEachLine(content, [&](std::string_view line) {
    if (!urlKey && IsYamlJobLine(line)) urlKey = true;
    if (!bareAddress && !line.empty() && !IsSpace(line.front()) && IsImportableAddress(Trim(line)))
      bareAddress = true;
  });
  if (bareAddress) return AddressListFormat::PlainText;
  AddressListEntries read;
  std::string why;
  // Without keeping them, the addresses are only counted.
  size_t addresses = 0;
  const ListFileReader::AddressSink counter = [&addresses](const std::string&, const SiteFilters&) {
    ++addresses;
  };
  const bool wellFormed = ReadYaml(content, read, why, keepYaml ? nullptr : &counter);
  addresses += read.addresses.size();
  if (wellFormed && (addresses > 0 || read.notWeb > 0 || read.commandJobs > 0)) {
    if (yaml) *yaml = std::move(read);
    return AddressListFormat::Yaml;
  }
  // Not YAML throughout, or YAML without a job: a list with no line that
  // looks like "url: ..." is a list of addresses.
  if (!urlKey) return AddressListFormat::PlainText;
  if (problem) *problem = wellFormed ? std::string() : why;
  return AddressListFormat::Yaml;
}

// The bookmark file, in pieces, with "</dd></dt>" before every <DT> and
// <DD> tag. A browser writes each entry as "<DT><A ...>" without an end
// tag, and libxml2's HTML parser nests each such <DT> in the one before: a
// tree stopped at its depth limit of 256 (the entries past it were lost),
// and even without one every open entry costs memory until the end of the
// file. Closed, they stand side by side; the links keep their order. Tags
// are told from text, comments and quoted attribute values.
void WithEntriesClosed(std::string_view html, const std::function<void(std::string_view)>& piece) {
  // Handed on in pieces of about this size.
  constexpr size_t kPiece = 1 << 20;
  std::string closed;
  const auto flush = [&](bool always) {
    if (closed.empty() || (!always && closed.size() < kPiece)) return;
    piece(closed);
    closed.clear();
  };
  size_t at = 0;
  while (at < html.size()) {
    flush(false);
    const size_t open = html.find('<', at);
    if (open == std::string_view::npos) break;
    closed.append(html.substr(at, open - at));
    if (html.substr(open, 4) == "<!--") {
      const size_t end = html.find("-->", open + 4);
      const size_t past = end == std::string_view::npos ? html.size() : end + 3;
      closed.append(html.substr(open, past - open));
      at = past;
      continue;
    }
    // The tag runs to the first '>' outside quotes.
    size_t end = open + 1;
    for (char quote = 0; end < html.size(); ++end) {
      const char c = html[end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    const size_t past = std::min(end + 1, html.size());
    const std::string_view tag = html.substr(open, past - open);
    if (tag.size() > 3 && (StartsWithNoCase(tag.substr(1), "dt") || StartsWithNoCase(tag.substr(1), "dd")) &&
        (IsSpace(tag[3]) || tag[3] == '>' || tag[3] == '/'))
      closed += "</dd></dt>";
    closed.append(tag);
    at = past;
  }
  if (at < html.size()) closed.append(html.substr(at));
  flush(true);
}

// Where the links of a bookmark file go: into the entries, or one by one
// to a reader's sink.
struct LinkTaker {
  AddressListEntries& entries;
  const ListFileReader::AddressSink* sink;
};

// libxml2's HTML parser calls this for every start tag, its attributes as
// name and value pairs, the values decoded as the tree would hold them.
void TakeLinkOf(void* context, const xmlChar* name, const xmlChar** attributes) {
  if (attributes == nullptr || xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>("a")) != 0) return;
  const auto& taker = *static_cast<LinkTaker*>(context);
  for (const xmlChar** pair = attributes; pair[0] != nullptr; pair += 2) {
    if (xmlStrcasecmp(pair[0], reinterpret_cast<const xmlChar*>("href")) != 0) continue;
    Take(pair[1] != nullptr ? reinterpret_cast<const char*>(pair[1]) : "", taker.entries, {}, taker.sink);
  }
}

// The HREF of every <A> element in the file's order, as libxml2's HTML
// parser reads the file (character references decoded, an unknown one kept
// as written), taken as the parser goes, with no tree: a bookmark file of
// many entries costs little more than itself. Pushed in pieces, whose
// sizes the parser takes as ints.
void ParseBookmarks(std::string_view file, AddressListEntries& entries,
                    const ListFileReader::AddressSink* sink = nullptr) {
  entries.format = AddressListFormat::Bookmarks;
  LinkTaker taker{entries, sink};
  htmlSAXHandler sax{};
  sax.startElement = TakeLinkOf;
  // A file that is UTF-8 throughout is read so, any other as Latin-1, as the
  // list keeps such bytes.
  htmlParserCtxtPtr parser = htmlCreatePushParserCtxt(
      &sax, &taker, nullptr, 0, nullptr, IsUtf8(file) ? XML_CHAR_ENCODING_UTF8 : XML_CHAR_ENCODING_8859_1);
  if (parser == nullptr) return;
  htmlCtxtUseOptions(parser,
                     HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  WithEntriesClosed(file, [parser](std::string_view piece) {
    htmlParseChunk(parser, piece.data(), static_cast<int>(piece.size()), 0);
  });
  htmlParseChunk(parser, nullptr, 0, 1);
  htmlFreeParserCtxt(parser);
}

}  // namespace

AddressListFormat RecogniseAddressList(std::string_view content) {
  return Recognise(content, nullptr, nullptr);
}

AddressListEntries ParseAddressList(std::string_view content) {
  content = WithoutBom(content);
  AddressListEntries entries;
  std::string problem;
  entries.format = Recognise(content, &entries, &problem);
  switch (entries.format) {
    case AddressListFormat::PlainText: ParseLines(content, entries); break;
    case AddressListFormat::Bookmarks: ParseBookmarks(content, entries); break;
    case AddressListFormat::Yaml:
      if (!problem.empty()) {
        // Every "url:" line is still an address, but the jobs' filters and
        // kinds are not known.
        ParseYamlLines(content, entries);
        entries.problem = problem + "; its addresses were read line by line, without filters";
      }
      break;
  }
  return entries;
}

AddressListEntries ParseDroppedText(std::string_view text) {
  AddressListEntries entries;
  ParseLines(WithoutBom(text), entries);
  return entries;
}

bool IsImportableAddress(std::string_view address) {
  size_t rest = 0;
  if (StartsWithNoCase(address, "http://")) {
    rest = 7;
  } else if (StartsWithNoCase(address, "https://")) {
    rest = 8;
  } else {
    return false;
  }
  if (address.size() <= rest) return false;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::string StoredAddress(std::string_view address) {
  if (IsUtf8(address)) return std::string(address);
  std::string out;
  for (const char c : address) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string ListedAddressKey(std::string_view address) {
  std::string key(address);
  const size_t schemeEnd = key.find("://");
  if (schemeEnd == std::string::npos) return key;
  const size_t hostEnd = std::min(key.find_first_of("/?#", schemeEnd + 3), key.size());
  const size_t at = key.rfind('@', hostEnd);
  const size_t hostStart = at != std::string::npos && at > schemeEnd ? at + 1 : schemeEnd + 3;
  // The port after the host keeps its digits either way.
  for (size_t i = 0; i < hostEnd; ++i) {
    if (i >= schemeEnd && i < hostStart) continue;
    key[i] = Lower(key[i]);
  }
  return key;
}

NewSiteSelector::NewSiteSelector(SiteList& list) : m_rows(list.RowCount()) {
  for (const SiteListRow& row : list.ReadAll()) m_seen.insert(ListedAddressKey(row.address));
}

void NewSiteSelector::Offer(const std::string& address, SiteFilters filters) {
  std::string key = ListedAddressKey(address);
  if (m_rows >= kMostSites) {
    // Past the bound nothing more is remembered, so that a huge file
    // costs no memory beyond the rows taken.
    if (m_seen.count(key) != 0) {
      ++m_counts.alreadyListed;
    } else {
      ++m_counts.leftOut;
    }
    return;
  }
  if (!m_seen.insert(std::move(key)).second) {
    ++m_counts.alreadyListed;
    return;
  }
  ++m_rows;
  KeepFilters(m_counts.addedFilters, m_counts.added.size(), std::move(filters));
  m_counts.added.push_back(address);
}

ImportCounts NewSiteSelector::Take() {
  return std::move(m_counts);
}

ImportCounts SelectNewSites(SiteList& list, const std::vector<std::string>& addresses) {
  NewSiteSelector selector(list);
  for (const std::string& address : addresses) selector.Offer(address);
  return selector.Take();
}

ImportCounts AddNewSites(SiteList& list, const std::vector<std::string>& addresses) {
  ImportCounts counts = SelectNewSites(list, addresses);
  // One operation for them all: the view takes one notice, however many.
  list.AppendNew(counts.added);
  return counts;
}

void TakeListCounts(const AddressListEntries& entries, ImportCounts& counts) {
  counts.notWeb = entries.notWeb;
  counts.commandJobs = entries.commandJobs;
  counts.filtersNotTaken = entries.filtersNotTaken;
  counts.problem = entries.problem;
}

ImportCounts SelectNewSites(SiteList& list, const AddressListEntries& entries) {
  NewSiteSelector selector(list);
  const bool withFilters = entries.filters.size() == entries.addresses.size();
  for (size_t i = 0; i < entries.addresses.size(); ++i)
    selector.Offer(entries.addresses[i], withFilters ? entries.filters[i] : SiteFilters{});
  ImportCounts counts = selector.Take();
  TakeListCounts(entries, counts);
  return counts;
}

ImportCounts AddNewSites(SiteList& list, const AddressListEntries& entries) {
  ImportCounts counts = SelectNewSites(list, entries);
  list.AppendNew(counts.added);
  return counts;
}

std::string ImportOutcomeText(const ImportCounts& counts) {
  std::string text =
      std::to_string(counts.addedCount()) + " added, " + std::to_string(counts.skipped()) + " skipped";
  std::string kinds;
  if (counts.alreadyListed > 0) kinds = std::to_string(counts.alreadyListed) + " already in the list";
  if (counts.notWeb > 0) {
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(counts.notWeb) + " not an http or https address";
  }
  if (counts.leftOut > 0) {
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(counts.leftOut) + " left out: the list holds at most " +
             std::to_string(kMostSites) + " sites";
  }
  if (counts.commandJobs > 0) {
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(counts.commandJobs) + (counts.commandJobs == 1
                                                       ? " job that runs a command or a browser"
                                                       : " jobs that run a command or a browser");
  }
  if (!kinds.empty()) text += " (" + kinds + ")";
  if (counts.filtersNotTaken > 0) {
    text += ", " + std::to_string(counts.filtersNotTaken) +
            (counts.filtersNotTaken == 1 ? " filter not taken" : " filters not taken");
  }
  if (!counts.problem.empty()) text += "; " + counts.problem;
  return text;
}

std::string AddressListText(const std::vector<SiteListRow>& rows) {
  std::string text;
  for (const SiteListRow& row : rows) text += row.address + "\n";
  return text;
}

ListFileReader::~ListFileReader() {
  if (m_fd >= 0 && m_fd != STDIN_FILENO) ::close(m_fd);
}

bool ListFileReader::Open(const std::filesystem::path& file, std::string& error, bool streamsToo) {
  const bool standardInput = streamsToo && file == "-";
  // O_NONBLOCK: a FIFO at the name must not hold the open.
  const int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  const auto fail = [&](std::string why) {
    error = std::move(why);
    if (!standardInput) ::close(fd);
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(SystemErrorText(errno));
  const bool stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(streamsToo && stream)) return fail("not a plain file");
  if (st.st_size > kLongestListFile) return fail("too large for a list of addresses");
  if (stream && !standardInput) {
    // A FIFO opened before its writer reads as empty: wait for the writer,
    // then read as a stream does.
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0)
      if (errno != EINTR) return fail(SystemErrorText(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(SystemErrorText(errno));
  }
  m_fd = fd;
  return true;
}

bool ListFileReader::ReadChunks(std::string& error, const std::function<void(std::string_view)>& chunk) {
  if (m_fd < 0) {
    error = "the file is not open";
    return false;
  }
  char buffer[65536];
  size_t total = 0;
  while (true) {
    const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = SystemErrorText(errno);
      return false;
    }
    if (got == 0) return true;
    total += static_cast<size_t>(got);
    if (total > static_cast<size_t>(kLongestListFile)) {
      error = "too large for a list of addresses";
      return false;
    }
    chunk(std::string_view(buffer, static_cast<size_t>(got)));
  }
}

bool ListFileReader::ReadAll(std::string& content, std::string& error) {
  std::string read;
  if (!ReadChunks(error, [&read](std::string_view bytes) { read.append(bytes); })) return false;
  content = std::move(read);
  return true;
}

bool ListFileReader::ReadAddresses(const AddressSink& take, AddressListEntries& counted, std::string& error) {
  // The head tells a plain list for certain when one of its lines is an
  // address alone, as for the whole file: such a list is read line by line
  // as it comes, and nothing but the line being read is held. Any other is
  // read whole and parsed as ParseAddressList parses it.
  constexpr size_t kHead = size_t{64} * 1024;
  enum class Mode { Deciding, Lines, Whole };
  Mode mode = Mode::Deciding;
  std::string held;
  bool bomLooked = false;
  const auto takeLine = [&](std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == '#') return;
    Take(line, counted, {}, &take);
  };
  const auto takeLines = [&](bool toTheEnd) {
    size_t from = 0;
    for (size_t end; (end = held.find('\n', from)) != std::string::npos; from = end + 1)
      takeLine(std::string_view(held).substr(from, end - from));
    if (toTheEnd && from < held.size()) {
      takeLine(std::string_view(held).substr(from));
      from = held.size();
    }
    held.erase(0, from);
  };
  const auto decide = [&] {
    // Whole lines only: the last may go on in the next bytes.
    const size_t cut = held.rfind('\n');
    if (cut == std::string::npos) return;
    const std::string_view head = Trim(std::string_view(held).substr(0, cut));
    bool bareAddress = false;
    if (head.empty() || head.front() != '<') {
      ForEachLine(head, [&](std::string_view line) {
        if (!bareAddress && !line.empty() && !IsSpace(line.front()) && IsImportableAddress(Trim(line)))
          bareAddress = true;
      });
    }
    mode = bareAddress ? Mode::Lines : Mode::Whole;
  };
  const bool read = ReadChunks(error, [&](std::string_view bytes) {
    held.append(bytes);
    if (!bomLooked && held.size() >= kUtf8Bom.size()) {
      bomLooked = true;
      if (std::string_view(held).substr(0, kUtf8Bom.size()) == kUtf8Bom) held.erase(0, kUtf8Bom.size());
    }
    if (mode == Mode::Deciding && held.size() >= kHead) decide();
    if (mode == Mode::Lines) takeLines(false);
  });
  if (!read) return false;
  if (mode == Mode::Deciding) mode = Mode::Whole;  // short enough to be read whole
  if (mode == Mode::Lines) {
    takeLines(true);
    counted.format = AddressListFormat::PlainText;
    return true;
  }
  // A bookmark file, as Recognise tells it, goes to the sink as it is parsed.
  if (const std::string_view html = Trim(WithoutBom(held)); !html.empty() && html.front() == '<') {
    ParseBookmarks(WithoutBom(held), counted, &take);
    return true;
  }
  // Well-formed YAML is read twice: once to know it is (the addresses only
  // counted), then with each address to the sink as it is read.
  std::string problem;
  if (Recognise(held, nullptr, &problem, false) == AddressListFormat::Yaml && problem.empty()) {
    counted.format = AddressListFormat::Yaml;
    std::string why;
    ReadYaml(Trim(WithoutBom(held)), counted, why, &take);
    return true;
  }
  AddressListEntries entries = ParseAddressList(held);
  held = std::string();
  const bool withFilters = entries.filters.size() == entries.addresses.size();
  for (size_t i = 0; i < entries.addresses.size(); ++i)
    take(entries.addresses[i], withFilters ? std::move(entries.filters[i]) : SiteFilters{});
  entries.addresses.clear();
  entries.filters.clear();
  counted = std::move(entries);
  return true;
}

bool ReadListFile(const std::filesystem::path& file, std::string& content, std::string& error,
                  bool streamsToo) {
  ListFileReader reader;
  return reader.Open(file, error, streamsToo) && reader.ReadAll(content, error);
}

namespace {

// The file a chain of links ends at (the name itself when it is no link);
// a dangling link names the file to create.
std::filesystem::path FollowLinks(std::filesystem::path file) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) break;
    const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
    if (ec) break;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return file;
}

}  // namespace

bool WriteListFile(const std::filesystem::path& given, std::string_view content, std::string& error,
                   bool streamsToo) {
  if (streamsToo && given == "-") {
    if (WriteAll(STDOUT_FILENO, content)) return true;
    error = SystemErrorText(errno);
    return false;
  }
  const std::filesystem::path file = FollowLinks(given);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    // A pipe or a device takes the text as it is: replacing it would put a
    // plain file in its place.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    bool ok = fd >= 0 && WriteAll(fd, content);
    if (!ok) error = SystemErrorText(errno);
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      ok = false;
      error = SystemErrorText(errno);
    }
    return ok;
  }
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  // The temporary file is the user's alone (0600), and so is the list.
  bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  if (!ok) error = SystemErrorText(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = SystemErrorText(errno);
  }
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    error = SystemErrorText(errno);
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace rs
