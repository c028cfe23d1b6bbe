// The configuration object: one record that owns a program's options and
// fills their values from the command line, bundles, environment variables,
// JSON configuration files and Parameter Store, and prints usage.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/awsps.hpp"
#include "config/bundle.hpp"
#include "config/optionset.hpp"
#include "config/platform.hpp"
#include "core/result/result.hpp"

namespace config {

// A program's version: a plain text whose text form is itself.
class Version {
 public:
  Version() = default;
  Version(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit on purpose
  Version(const char* text) : text_(text) {}             // NOLINT
  const std::string& String() const { return text_; }

 private:
  std::string text_;
};

// The switches behind "version", "build-version", "help"/"h" and
// "help-json"; process-wide, shared by every Config.
extern bool showVersion;
extern bool showBuildVersion;
extern bool showHelp;
extern bool showHelpJSON;

// Option name to text.
using Values = std::map<std::string, std::string>;

// Source names as recorded in `sources` and used as keys of `bundles`.
inline constexpr const char* kSourceCmdline = "cmdline";
inline constexpr const char* kSourceArgs = "args";
inline constexpr const char* kSourceEnviron = "environ";
inline constexpr const char* kSourceCfgfile = "cfgfile";
inline constexpr const char* kSourceAwsps = "awsps";

// The configuration object. Fill the identity fields, call Init, register
// options, Hide some, then Parse once. Not copyable: the option set refers to
// the record's own fields.
class Config {
 public:
  // Reads arguments, environment and files and prints and exits through
  // `platform`, and reads Parameter Store from `store`; both must outlive
  // the record. The program hands in its real ones (RealPlatform() and its
  // AWS client's store); the library knows no store of its own.
  Config(Platform& platform, ParameterStore& store);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Creates the option set and registers the standard options the first
  // time; every call empties `bundles` and `sources`.
  void Init();
  // Appends names to `hidden`: they are left out of the usage listings.
  void Hide(std::initializer_list<std::string> names);
  void Hide(const std::vector<std::string>& names);

  // Registration on the option set (created by Init when still missing).
  // Storage given by the caller, or held by the set when null; the storage
  // takes `value` first. A name registered twice aborts the process.
  bool* Bool(bool* storage, const std::string& name, bool value, const std::string& usage);
  std::uint64_t* Uint64(std::uint64_t* storage, const std::string& name, std::uint64_t value,
                        const std::string& usage);
  std::string* String(std::string* storage, const std::string& name, const std::string& value,
                      const std::string& usage);
  // Registers a value the caller owns.
  void Var(OptionValue* value, const std::string& name, const std::string& usage);
  // Registers a bundle option selecting among `table`, initially `selected`
  // (empty for none). The option set keeps the returned value alive.
  bundle* Bundle(const std::string& name, BundleTable table, const std::string& selected,
                 const std::string& usage);

  // The option set (created by Init when still missing).
  OptionSet& options();
  // The option `name`, or null.
  const Option* Lookup(const std::string& name);
  // The arguments left after the options by the last parse.
  const std::vector<std::string>& Args();

  // Fills every option from all sources, the process's command line first.
  // Returns the first failure; ends the process with status 0 after printing
  // for "version", "build-version", "help-json" and "help"/"h".
  result::Error Parse();
  // The same with `args` in place of the command line (source "args").
  result::Error Parse(const std::vector<std::string>& args);
  // Further lists are ignored.
  template <typename... More>
  result::Error Parse(const std::vector<std::string>& args, const std::vector<std::string>&,
                      const More&...) {
    return Parse(args);
  }

  // Prints the usage text to standard output.
  void Usage(bool showHidden);
  // Prints the usage JSON document to standard output, indented or compact.
  void UsageJSON(bool showHidden, bool indent);
  // The usage text that Usage prints.
  std::string usageText(bool showHidden);
  // The compact usage JSON document, ending in a newline.
  std::string marshal(bool showHidden);
  // The JSON form of the record: every option, each with its "scope".
  std::string MarshalJSON();

  // Whether the option `name` counts as set.
  bool flagWasSet(const std::string& name) const;

  std::unique_ptr<OptionSet> optionSet;
  std::string Name;
  ::config::Version Version;
  std::string Synopsis;
  std::string ConfigFile;
  std::string EnvPrefix;
  std::string ParameterStorePrefix;
  std::vector<std::string> hidden;
  std::set<std::string> sensitive;
  std::map<std::string, Values> bundles;
  std::map<std::string, std::string> sources;
  std::string BuildVersion;

 private:
  friend class ConfigTestPeer;

  // The steps of Parse.

  // Environment entries "NAME=value" whose name starts with EnvPrefix and
  // "_" as option name (lower case, "-" for "_") to value.
  Values Normalize(const std::vector<std::string>& entries) const;
  // Reads one configuration file and applies it to options not yet set. A
  // file that can't be opened is an error only when "config-file" is set; a
  // file longer than kMaxConfigFileBytes always is. During Parse a path is
  // read once and its content reused by the later pass.
  result::Error readFile(const std::string& path);
  // Decodes one configuration file's content and applies it.
  result::Error readJsonBuffer(std::string_view content);

  // Sets each option of `values` not yet counting as set, recording
  // `source`; returns the last failure. Null or empty does nothing.
  result::Error setMultiple(const std::string& source, const Values* values);
  result::Error setMultiple(const std::string& source, const Values& values) {
    return setMultiple(source, &values);
  }
  // Name to current text of every option that counts as set.
  Values flattenFlagset() const;
  // Options counting as set whose text differs from `before` (missing: "").
  std::vector<std::string> changedOpts(const Values& before) const;
  // Copies every entry of `source` into `destination`.
  static void mapAdd(Values& destination, const Values& source);
  // The trial pass: collects the bundle settings of the argument list, the
  // environment and the files into `bundles`, putting the parse state back.
  result::Error collectBundleHits(const std::string& source, const std::vector<std::string>& list);
  // Settings of bundle options counting as set and not yet in `collected`.
  Values collectBundles(std::set<std::string>& collected) const;

  result::Error parseFrom(const std::string& source, const std::vector<std::string>* given);
  result::Error parseSteps(const std::string& source, const std::vector<std::string>* given);
  result::Error applyParameterStore();
  result::Error readFileList(const std::string& list);
  const Values* bundleTable(const std::string& source) const;

  Platform& platform_;
  ParameterStore& parameterStore_;
  // What each configuration file held, by path, while Parse runs; null
  // otherwise.
  std::map<std::string, FileContent>* fileReads_ = nullptr;
};

// Re-indents compact JSON with two spaces per level, as UsageJSON prints it.
std::string IndentJSON(std::string_view compact);

}  // namespace config
