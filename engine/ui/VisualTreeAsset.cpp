/*
 * Turns UXML text into reusable node trees and makes element trees from them on demand. Reading
 * parses the XML, loads declared templates recursively, checks kinds and nesting, and stores plain
 * nodes; a trial build then tests the attribute values. Instantiating walks the same nodes,
 * creating each element through the kinds table, applying its attributes and then adding its
 * children. Helpers report bad values as std::invalid_argument, which building turns into a
 * UiDocumentException with file and line. Loading by asset path adds a cache keyed on path and
 * modification time, and logs those exceptions instead of passing them on.
 */
#include "engine/ui/VisualTreeAsset.h"

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/UiDocumentException.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace engine::ui {

namespace {

// ---- Element kinds and their attributes ----------------------------------------------------

bool ParseBool(const std::string& attribute, const std::string& value) {
    std::string lower = value;
    // Case is ignored, so "True" and "FALSE" pass, while "1" or "yes" throws. The unsigned char
    // parameter matters: tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "true")
        return true;
    if (lower == "false")
        return false;
    throw std::invalid_argument(attribute + "=\"" + value + "\" is neither true nor false");
}

float ParseFloat(const std::string& attribute, const std::string& value) {
    // strtof sets errno only on failure and never clears it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    float number = std::strtof(value.c_str(), &end);
    // An empty string needs its own test, because end then points at the terminator just as after
    // a full parse. The other tests refuse trailing text ("12px"), out-of-range numbers ("1e50"),
    // and "inf" and "nan", which strtof accepts.
    if (value.empty() || *end != 0 || errno == ERANGE || !std::isfinite(number))
        throw std::invalid_argument(attribute + "=\"" + value + "\" is not a number");
    return number;
}

// Unlike ParseBool this is case-sensitive: "None" throws.
DisplayStyle ParseDisplay(const std::string& value) {
    if (value == "flex")
        return DisplayStyle::Flex;
    if (value == "none")
        return DisplayStyle::None;
    throw std::invalid_argument("display \"" + value + "\" is neither flex nor none");
}

std::string Trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    // Text of nothing but whitespace has no first character to keep, and substr would throw for
    // npos.
    if (begin == std::string::npos)
        return "";
    // For "  64px " begin is 2 and the last kept character is at 5, so 5 - 2 + 1 = 4 characters
    // remain.
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Attributes every element understands. False when the attribute is not one of them.
bool ApplyCommon(VisualElement& element, const std::string& attribute, const std::string& value) {
    if (attribute == "name") {
        element.SetName(value);
    } else if (attribute == "class") {
        // Extraction with >> splits on any run of whitespace, so "a  b" gives two classes and an
        // empty value gives none.
        std::istringstream classes(value);
        for (std::string className; classes >> className;)
            element.AddToClassList(className);
    } else if (attribute == "enabled") {
        element.SetEnabled(ParseBool(attribute, value));
    } else if (attribute == "display") {
        element.SetDisplay(ParseDisplay(value));
    } else if (attribute == "style") {
        std::istringstream declarations(value);
        for (std::string declaration; std::getline(declarations, declaration, ';');) {
            // Splitting at ';' can leave pieces without a colon, such as the blank after a final
            // "; ". They are skipped rather than refused, as are properties not handled below.
            auto colon = declaration.find(':');
            if (colon == std::string::npos)
                continue;
            std::string property = Trim(declaration.substr(0, colon)),
                        setting = Trim(declaration.substr(colon + 1));
            if (property == "display") {
                element.SetDisplay(ParseDisplay(setting));
            } else if (property == "width") {
                // The unit is required even for zero: "64", "50%" and "0" all throw.
                if (!setting.ends_with("px"))
                    throw std::invalid_argument("width: " + setting +
                                                " is not a width in pixels (e.g. 64px)");
                // Cutting off "px" leaves "64" from "64px". From "64 px" it leaves "64 ", which
                // ParseFloat refuses for the trailing space, and from a bare "px" an empty string,
                // refused too.
                float pixels = ParseFloat(property, setting.substr(0, setting.size() - 2));
                if (pixels < 0)
                    throw std::invalid_argument("width: " + setting + " is less than nothing");
                element.SetStyleWidth(pixels);
            } else if (property == "flex-grow") {
                element.SetFlexGrow(ParseFloat(property, setting));
            }
        }
    } else if (attribute.starts_with("xmlns")) {
        // Namespace declarations of the document.
    } else {
        // Lets Build offer the attribute to the element's own kind next.
        return false;
    }
    return true;
}

// An unchecked downcast. It holds because an apply function is only called on an element made by
// the create function in the same row of s_kinds; pairing them wrongly would be undefined
// behavior.
template <typename T> T& As(VisualElement& element) {
    return static_cast<T&>(element);
}

// One row of the kinds table. Both members are plain function pointers, so the lambdas in the
// table cannot capture anything.
struct ElementKind {
    const char* tag;
    std::shared_ptr<VisualElement> (*create)();
    // False when the kind has no such attribute; throws std::invalid_argument for a bad value.
    bool (*apply)(VisualElement& element, const std::string& attribute, const std::string& value);
};

bool NoAttributes(VisualElement&, const std::string&, const std::string&) {
    return false;
}

bool TextAttribute(VisualElement& element, const std::string& attribute, const std::string& value) {
    if (attribute != "text")
        return false;
    As<TextElement>(element).SetText(value);
    return true;
}

// A new element kind needs only a row here: FindKind, KnownKinds and Build all work from this
// table. The lambdas spell out their return type because a function pointer does not convert from
// one returning shared_ptr of a derived class.
const ElementKind s_kinds[] = {
    {"VisualElement", [] { return std::make_shared<VisualElement>(); }, NoAttributes},
    {"Label", []() -> std::shared_ptr<VisualElement> { return std::make_shared<Label>(); }, TextAttribute},
    {"Button", []() -> std::shared_ptr<VisualElement> { return std::make_shared<Button>(); }, TextAttribute},
    {"TextField", []() -> std::shared_ptr<VisualElement> { return std::make_shared<TextField>(); },
     [](VisualElement& element, const std::string& attribute, const std::string& value) {
         // Both names set the same value, so when an element has both, the later one in the
         // document wins.
         if (attribute != "value" && attribute != "text")
             return false;
         As<TextField>(element).SetValueWithoutNotify(value);
         return true;
     }},
    {"Toggle", []() -> std::shared_ptr<VisualElement> { return std::make_shared<Toggle>(); },
     [](VisualElement& element, const std::string& attribute, const std::string& value) {
         if (attribute == "text")
             As<Toggle>(element).SetText(value);
         else if (attribute == "value")
             As<Toggle>(element).SetValueWithoutNotify(ParseBool(attribute, value));
         else
             return false;
         return true;
     }},
    {"ProgressBar", []() -> std::shared_ptr<VisualElement> { return std::make_shared<ProgressBar>(); },
     [](VisualElement& element, const std::string& attribute, const std::string& value) {
         // The number is parsed before SetValue clamps it: "150" ends as 100, while "abc" makes
         // the document fail to load.
         if (attribute == "title")
             As<ProgressBar>(element).SetTitle(value);
         else if (attribute == "value")
             As<ProgressBar>(element).SetValue(ParseFloat(attribute, value));
         else
             return false;
         return true;
     }},
    {"ScrollView", []() -> std::shared_ptr<VisualElement> { return std::make_shared<ScrollView>(); },
     NoAttributes},
};

// Exact, case-sensitive match on the name without prefix. Null for an unknown tag and also for
// "Instance", which has no row and is handled separately by Read and Build.
const ElementKind* FindKind(const std::string& tag) {
    for (auto& kind : s_kinds)
        if (tag == kind.tag)
            return &kind;
    return nullptr;
}

// The list for error messages. "Instance" is appended by hand because it is not in the table.
std::string KnownKinds() {
    std::string list;
    for (auto& kind : s_kinds)
        list += (list.empty() ? "" : ", ") + std::string(kind.tag);
    return list + ", Instance";
}

// ---- Reading the XML -----------------------------------------------------------------------

// Tags may be written with a namespace prefix, as in <ui:Button>.
std::string LocalName(const pugi::xml_node& node) {
    // For "ui:Button" the colon is at 2 and the result is "Button"; a name without a colon is
    // returned whole.
    std::string name = node.name();
    auto colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

int LineAt(const std::string& text, ptrdiff_t offset) {
    if (offset < 0)
        return 0;
    auto end = text.begin() + std::min<ptrdiff_t>(offset, static_cast<ptrdiff_t>(text.size()));
    return 1 + static_cast<int>(std::count(text.begin(), end, '\n'));
}

// The modification time belongs to the file as it was just before the asset was read from it.
struct CacheEntry {
    std::filesystem::file_time_type modified;
    std::shared_ptr<VisualTreeAsset> asset;
};

std::map<std::filesystem::path, CacheEntry> s_cache;

} // namespace

std::shared_ptr<VisualTreeAsset> VisualTreeAsset::Load(const std::filesystem::path& file) {
    // The chain of documents being read, outermost first. It is passed by reference through all
    // nested reads so that a template using itself can be found.
    std::vector<std::filesystem::path> loading;
    return Read(file, loading);
}

std::shared_ptr<VisualTreeAsset> VisualTreeAsset::Read(const std::filesystem::path& file,
                                                       std::vector<std::filesystem::path>& loading) {
    // Binary mode keeps the bytes as they are in the file.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UiDocumentException(file, 0,
                                  std::string("the UI document cannot be read: ") + std::strerror(errno) +
                                      "; check that the file exists and is readable");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    pugi::xml_document document;
    // load_buffer parses a copy, so text stays unchanged and offsets can still be turned into
    // lines below.
    auto result = document.load_buffer(text.data(), text.size());
    if (!result)
        throw UiDocumentException(file, LineAt(text, result.offset),
                                  std::string("the XML is malformed: ") + result.description());
    auto lineOf = [&](const pugi::xml_node& node) { return LineAt(text, node.offset_debug()); };

    auto root = document.document_element();
    if (LocalName(root) != "UXML")
        throw UiDocumentException(file, lineOf(root),
                                  "the document starts with <" + std::string(root.name()) +
                                      ">; a UI document's outermost element is <UXML>");

    auto asset = std::make_shared<VisualTreeAsset>();
    asset->m_path = file;
    asset->SetName(file.filename().string());
    // Canonical paths make different spellings of one file, such as "Row.uxml" and
    // "../UI/Row.uxml", compare equal. The push comes before the templates are read, so a document
    // naming itself is caught as well.
    loading.push_back(std::filesystem::weakly_canonical(file));

    // Templates are declared directly under <UXML>, before or after their use.
    std::map<std::string, std::shared_ptr<const VisualTreeAsset>> templates;
    for (auto child : root.children()) {
        if (child.type() != pugi::node_element || LocalName(child) != "Template")
            continue;
        // pugixml gives an empty string for a missing attribute, so the test below covers missing
        // and empty alike.
        std::string name = child.attribute("name").value();
        std::string source = child.attribute("src").value();
        if (name.empty() || source.empty())
            throw UiDocumentException(file, lineOf(child),
                                      "a <Template> needs both a name and a src attribute");
        // Relative to the folder of the declaring document: "Row.uxml" in UI/Launcher.uxml means
        // UI/Row.uxml.
        auto templateFile = file.parent_path() / source;
        auto canonical = std::filesystem::weakly_canonical(templateFile);
        // Only documents still being read are in the chain. If A uses B and B uses A, the chain is
        // A, B when A turns up again; two documents both using C are fine, because C has left the
        // chain after its first read.
        if (std::find(loading.begin(), loading.end(), canonical) != loading.end())
            throw UiDocumentException(file, lineOf(child),
                                      "the template '" + name + "' (" + source +
                                          ") uses itself, directly or through "
                                          "other templates");
        try {
            // A declared template is read even if no instance uses it. When two share a name, the
            // later one replaces the earlier.
            templates[name] = Read(templateFile, loading);
        } catch (const UiDocumentException& error) {
            if (error.Line() > 0)
                throw; // the fault lies inside the template, which the message names
            throw UiDocumentException(file, lineOf(child),
                                      "the template '" + name + "' cannot be used: " + error.what());
        }
    }

    // `depth` counts from 1 for the document's outermost elements.
    std::function<Node(const pugi::xml_node&, int)> parse = [&](const pugi::xml_node& element, int depth) {
        Node node;
        node.kind = LocalName(element);
        node.line = lineOf(element);
        // The template attribute is consumed here; kept in the node, it would be warned about as
        // unknown when building. Other attributes of an instance, such as name, stay and go to its
        // container.
        for (auto attribute : element.attributes())
            if (!(node.kind == "Instance" && std::string(attribute.name()) == "template"))
                node.attributes.emplace_back(attribute.name(), attribute.value());
        if (node.kind == "Instance") {
            std::string name = element.attribute("template").value();
            if (name.empty())
                throw UiDocumentException(file, node.line, "an <Instance> needs a template attribute");
            auto found = templates.find(name);
            if (found == templates.end())
                throw UiDocumentException(file, node.line,
                                          "<Instance> uses the template '" + name +
                                              "', which no <Template> of this document declares");
            // Shared, not copied: all instances point to one asset, and the pointer keeps it alive
            // as long as this document.
            node.instanceOf = found->second;
        } else if (node.kind == "Template" || node.kind == "Style") {
            throw UiDocumentException(file, node.line, "<" + node.kind + "> belongs directly under <UXML>");
        } else if (!FindKind(node.kind)) {
            // Build depends on this check: it uses the result of FindKind without testing for
            // null.
            throw UiDocumentException(
                file, node.line, "unknown element kind <" + node.kind + ">; known kinds: " + KnownKinds());
        }
        // Checked before going down, so a deep document cannot exhaust the stack here either.
        int reach = depth + (node.instanceOf ? node.instanceOf->m_depth : 0);
        // An instance adds its template's depth to its own: at depth 97 a template 3 deep reaches
        // 100 and passes, at depth 98 it reaches 101 and is refused.
        if (reach > MaxDepth)
            throw UiDocumentException(
                file, node.line,
                "the elements are nested more than " + std::to_string(MaxDepth) +
                    " deep, templates included; a UI document may nest at most that deep");
        // Final once Read returns, which is before any document using this one as a template looks
        // at it.
        asset->m_depth = std::max(asset->m_depth, reach);
        for (auto child : element.children()) {
            // Text and XML comments are passed over, so an <Instance> may contain a comment though
            // no elements.
            if (child.type() != pugi::node_element)
                continue;
            if (node.instanceOf)
                throw UiDocumentException(
                    file, lineOf(child), "an <Instance> holds only its template's elements, none of its own");
            node.children.push_back(parse(child, depth + 1));
        }
        return node;
    };
    for (auto child : root.children()) {
        if (child.type() != pugi::node_element)
            continue;
        auto kind = LocalName(child);
        // Templates were handled above; a <Style> directly under <UXML> is ignored without a
        // warning.
        if (kind != "Template" && kind != "Style")
            asset->m_nodes.push_back(parse(child, 1));
    }
    // Leaves the chain so that a sibling template may use this file again. After an exception the
    // entry remains, which does no harm as the whole load is abandoned with its chain.
    loading.pop_back();

    // One build up front finds bad attribute values now rather than at every use.
    for (auto& node : asset->m_nodes)
        asset->Build(node, true);
    return asset;
}

std::shared_ptr<VisualElement> VisualTreeAsset::Build(const Node& node, bool checking) const {
    // Null only for an instance, whose element is the container returned by its template's
    // Instantiate.
    const ElementKind* kind = node.instanceOf ? nullptr : FindKind(node.kind);
    auto element = node.instanceOf ? node.instanceOf->Instantiate() : kind->create();
    // Applied in document order, so later attributes override: display="none" followed by
    // style="display: flex" ends displayed.
    for (auto& [attribute, value] : node.attributes) {
        try {
            // Common attributes are tried first, so a kind never sees "name" or "style". An
            // instance understands only the common ones.
            bool known =
                ApplyCommon(*element, attribute, value) || (kind && kind->apply(*element, attribute, value));
            // Only the trial build in Read warns; otherwise the same warning would return with
            // every instantiation.
            if (!known && checking)
                Log::Warning(m_path.string() + ":" + std::to_string(node.line) + ": <" + node.kind +
                             "> has no attribute '" + attribute + "'; it is ignored.");
        } catch (const std::invalid_argument& error) {
            // The parsers know only the attribute and its value; file, line and element are added
            // here.
            throw UiDocumentException(m_path, node.line, "<" + node.kind + ">: " + error.what());
        }
    }
    // Add puts children into the content container, so those of a ScrollView land in its inner
    // element.
    for (auto& child : node.children)
        element->Add(Build(child, checking));
    return element;
}

// The container is needed because a document may have several outermost elements, or none.
std::shared_ptr<VisualElement> VisualTreeAsset::Instantiate() const {
    auto root = std::make_shared<VisualElement>();
    for (auto& node : m_nodes)
        root->Add(Build(node, false));
    return root;
}

std::shared_ptr<VisualTreeAsset> VisualTreeAsset::LoadAsset(const std::string& relativePath) {
    // Normalizing gives "UI/./A.uxml" and "UI/A.uxml" the same cache key.
    auto file = (Application::AssetsPath() / relativePath).lexically_normal();
    std::error_code error;
    // The overload with an error code does not throw for a missing file. The lookup is then
    // skipped and Load produces the proper message.
    auto modified = std::filesystem::last_write_time(file, error);
    if (!error) {
        auto cached = s_cache.find(file);
        if (cached != s_cache.end() && cached->second.modified == modified)
            return cached->second.asset;
    }
    try {
        auto asset = Load(file);
        // The time was taken before reading, so a change made during the load leaves an older time
        // here and the next call reads the file again.
        if (!error)
            s_cache[file] = {modified, asset};
        return asset;
    } catch (const UiDocumentException& failure) {
        // Failures are not cached: each further call tries the file again and logs again.
        Log::Error(std::string("UI document not loaded: ") + failure.what());
        return nullptr;
    }
}

} // namespace engine::ui
