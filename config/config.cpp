/*
 * Fills a program's options from several sources in a fixed order of precedence. Parse makes two
 * passes: a trial pass applies arguments, environment and files only to learn which bundles they
 * select, then puts the parse state back. The main pass applies the sources again from strongest
 * to weakest, each followed or preceded by its bundle's settings. Most steps go through
 * setMultiple, which skips options that already count as set, so the order of the calls is what
 * decides the precedence.
 */
#include "config/config.hpp"

#include <utility>

#include "core/text/text.hpp"

namespace config {

bool showVersion = false;
bool showBuildVersion = false;
bool showHelp = false;
bool showHelpJSON = false;

Config::Config(Platform& platform, ParameterStore& store)
    : platform_(platform), parameterStore_(store) {}

void Config::Init() {
  // Registration happens once, so the second call that Parse makes keeps the program's own
  // options. Name, ConfigFile and ParameterStorePrefix are read here as the set's name and as
  // defaults, so they must be filled in before the first Init or registration.
  if (!optionSet) {
    optionSet = std::make_unique<OptionSet>(Name);
    optionSet->String(&ConfigFile, "config-file", ConfigFile,
                      "Read configuration from this array of files");
    optionSet->String(&ParameterStorePrefix, "parameter-store-prefix", ParameterStorePrefix,
                      "Parameter store prefixes comma separated");
    optionSet->Bool(&showVersion, "version", false, "Show version and exit");
    optionSet->Bool(&showBuildVersion, "build-version", false, "Show build version and exit");
    optionSet->Bool(&showHelp, "help", false, "Show this usage message");
    optionSet->Bool(&showHelp, "h", false, "Show this usage message");
    optionSet->Bool(&showHelpJSON, "help-json", false, "Show this usage message as JSON");
    // These are appended, so names hidden before the first Init stay hidden.
    hidden.push_back("h");
    hidden.push_back("build-version");
    sensitive.clear();
  }
  // Cleared on every call, so that a new Parse doesn't see the sources and bundle settings of the
  // last one.
  bundles.clear();
  sources.clear();
}

void Config::Hide(std::initializer_list<std::string> names) { hidden.insert(hidden.end(), names); }

void Config::Hide(const std::vector<std::string>& names) {
  hidden.insert(hidden.end(), names.begin(), names.end());
}

OptionSet& Config::options() {
  if (!optionSet) Init();
  return *optionSet;
}

bool* Config::Bool(bool* storage, const std::string& name, bool value, const std::string& usage) {
  return options().Bool(storage, name, value, usage);
}

std::uint64_t* Config::Uint64(std::uint64_t* storage, const std::string& name, std::uint64_t value,
                              const std::string& usage) {
  return options().Uint64(storage, name, value, usage);
}

std::string* Config::String(std::string* storage, const std::string& name, const std::string& value,
                            const std::string& usage) {
  return options().String(storage, name, value, usage);
}

void Config::Var(OptionValue* value, const std::string& name, const std::string& usage) {
  options().Var(value, name, usage);
}

bundle* Config::Bundle(const std::string& name, BundleTable table, const std::string& selected,
                       const std::string& usage) {
  auto value = std::make_unique<bundle>(std::move(table), selected);
  // The set takes ownership and returns the same object through its base type, so the cast back is
  // exact and the pointer lives as long as the set.
  return static_cast<bundle*>(options().VarOwned(std::move(value), name, usage));
}

const Option* Config::Lookup(const std::string& name) { return options().Lookup(name); }

const std::vector<std::string>& Config::Args() { return options().Args(); }

// Goes on after a failure, so one bad entry doesn't keep the others from being applied. With
// several failures the error returned is that of the last name in map order, and a failed option
// gets no source.
result::Error Config::setMultiple(const std::string& source, const Values* values) {
  if (values == nullptr || values->empty()) return {};
  std::set<std::string> set;
  // This snapshot is what gives earlier sources precedence: an option set by any of them is passed
  // over here.
  optionSet->Visit([&](const Option& o) { set.insert(o.Name); });
  result::Error last;
  for (const auto& [name, text] : *values) {
    if (set.count(name) != 0) continue;
    if (auto err = optionSet->Set(name, text)) {
      last = err;
    } else {
      sources[name] = source;
    }
  }
  return last;
}

bool Config::flagWasSet(const std::string& name) const { return optionSet->IsSet(name); }

Values Config::flattenFlagset() const {
  Values flat;
  optionSet->Visit([&](const Option& o) { flat[o.Name] = o.Value->String(); });
  return flat;
}

std::vector<std::string> Config::changedOpts(const Values& before) const {
  std::vector<std::string> names;
  optionSet->Visit([&](const Option& o) {
    auto it = before.find(o.Name);
    // An option that wasn't set before is compared with the empty text. One given explicitly as
    // empty is therefore not reported, while one given its default text, such as 65552, is.
    if (o.Value->String() != (it == before.end() ? std::string() : it->second))
      names.push_back(o.Name);
  });
  return names;
}

void Config::mapAdd(Values& destination, const Values& source) {
  for (const auto& [name, text] : source) destination[name] = text;
}

Values Config::collectBundles(std::set<std::string>& collected) const {
  Values settings;
  optionSet->Visit([&](const Option& o) {
    auto* b = dynamic_cast<bundle*>(o.Value);
    // A bundle option belongs to the first source that set it. Later calls see it among the set
    // options again, and without this check its settings would be credited to the weaker source
    // too.
    if (b == nullptr || collected.count(o.Name) != 0) return;
    collected.insert(o.Name);
    if (auto expansion = b->get()) mapAdd(settings, *expansion);
  });
  return settings;
}

result::Error Config::readFileList(const std::string& list) {
  // Items are taken from a copy: a file may change ConfigFile, not the list.
  for (const std::string& path : text::Split(list, ',')) {
    if (auto err = readFile(path)) return err;
  }
  return {};
}

result::Error Config::collectBundleHits(const std::string& source,
                                        const std::vector<std::string>& list) {
  // Saved before anything is applied. The bundle tables are left out on purpose, since they are
  // the result of this pass.
  const OptionSet::State saved = optionSet->SaveState();
  const std::string savedConfigFile = ConfigFile;
  const std::map<std::string, std::string> savedSources = sources;
  std::set<std::string> collected;

  // The work sits in a lambda so that each early return still reaches the restore steps below.
  auto err = [&]() -> result::Error {
    if (auto e = optionSet->Parse(list)) return e;
    bundles[source] = collectBundles(collected);
    // The argument list's options still count as set while the environment
    // is applied, so that (as in the main pass) the environment cannot
    // replace them; otherwise a config-file list or parameter-store prefix
    // given on the command line would lose to the environment's here.
    Values env = Normalize(platform_.environ());
    // Errors are dropped, as in the main pass, because the environment may hold names and values
    // that don't fit the program's options.
    setMultiple(kSourceEnviron, &env);
    bundles[kSourceEnviron] = collectBundles(collected);
    // Clears the marks left by arguments and environment before the files are tried. ConfigFile
    // still holds the list they gave, and `collected` keeps a bundle option they had set from
    // being counted again for the files.
    optionSet->RestoreState(saved);
    if (!ConfigFile.empty()) {
      if (auto e = readFileList(ConfigFile)) return e;
      bundles[kSourceCfgfile] = collectBundles(collected);
      optionSet->RestoreState(saved);
    }
    return {};
  }();

  // Without this, options tried here would count as set and the main pass would skip them.
  optionSet->RestoreState(saved);
  ConfigFile = savedConfigFile;
  sources = savedSources;
  return err;
}

// A source without a table gives null, which setMultiple accepts. The main pass can thus ask for
// both "cmdline" and "args" although one run fills only one of them.
const Values* Config::bundleTable(const std::string& source) const {
  auto it = bundles.find(source);
  return it == bundles.end() ? nullptr : &it->second;
}

result::Error Config::applyParameterStore() {
  if (ParameterStorePrefix.empty()) return {};
  auto table = readParameterStore(parameterStore_, ParameterStorePrefix);
  // A failed read discards the partial table, so no option is set from an incomplete listing.
  if (table.err) return table.err;
  // The result is ignored, so a stored name that matches no option doesn't fail the parse.
  setMultiple(kSourceAwsps, &table.value.values);
  // Values of SecureString parameters are decrypted secrets: the usage
  // text masks them.
  for (const std::string& name : table.value.secure) {
    auto it = sources.find(name);
    // An option that an earlier source had set keeps that value and source, so its text isn't the
    // secret and needs no masking.
    if (it != sources.end() && it->second == kSourceAwsps) sensitive.insert(name);
  }
  return {};
}

result::Error Config::Parse() { return parseFrom(kSourceCmdline, nullptr); }

result::Error Config::Parse(const std::vector<std::string>& args) {
  return parseFrom(kSourceArgs, &args);
}

result::Error Config::parseFrom(const std::string& source, const std::vector<std::string>* given) {
  std::map<std::string, FileContent> fileReads;
  // The cache lives on this call's stack. The steps report failures by returning them, so the
  // pointer is cleared on success and failure alike.
  fileReads_ = &fileReads;
  auto err = parseSteps(source, given);
  fileReads_ = nullptr;
  return err;
}

// Runs the main order: bundles of the argument list, the list itself, environment, its bundles,
// files, their bundles, Parameter Store. The first error that counts ends the run, and options set
// until then keep their values.
result::Error Config::parseSteps(const std::string& source, const std::vector<std::string>* given) {
  Init();
  // Entries are split into name and value at "=", so no variable name could ever start with such a
  // prefix.
  if (EnvPrefix.find('=') != std::string::npos) {
    return result::Error::New("invalid character in environment prefix: '='");
  }
  const std::vector<std::string> list = given != nullptr ? *given : platform_.args();

  if (auto err = collectBundleHits(source, list)) return err;
  // The argument list's bundles go in before the list itself because Parse overwrites set options.
  // With "-profile=dns -i x", i first becomes "eth-dns" and then "x".
  if (auto err = setMultiple(kSourceCmdline, bundleTable(kSourceCmdline))) return err;
  if (auto err = setMultiple(kSourceArgs, bundleTable(kSourceArgs))) return err;

  // Taken between the two steps, so that the comparison after Parse finds only what the list
  // itself changed.
  const Values before = flattenFlagset();
  if (auto err = optionSet->Parse(list)) return err;
  for (const std::string& name : changedOpts(before)) sources[name] = source;

  if (showVersion) {
    platform_.writeStdout(Name + " version " + Version.String() + "\n");
    platform_.exit(0);
    // If the platform's exit comes back to the caller, this return keeps the remaining steps from
    // running.
    return {};
  }
  if (showBuildVersion) {
    platform_.writeStdout(BuildVersion + "\n");
    platform_.exit(0);
    return {};
  }

  Values env = Normalize(platform_.environ());
  setMultiple(kSourceEnviron, &env);  // unknown names and rejected values are no error here
  if (auto err = setMultiple(kSourceEnviron, bundleTable(kSourceEnviron))) return err;

  // Comes after the environment, which may have supplied the list.
  if (!ConfigFile.empty()) {
    if (auto err = readFileList(ConfigFile)) return err;
  }
  // Applied after the files, so a file's own B of 3 stays when its bundle says 7.
  if (auto err = setMultiple(kSourceCfgfile, bundleTable(kSourceCfgfile))) return err;

  // Runs last, as the weakest source, when any earlier one may have given the prefix.
  if (auto err = applyParameterStore()) return err;

  // Help waits until every source is applied, so the names to be masked are known before anything
  // is printed. If both forms are asked for, JSON is the one printed.
  if (showHelpJSON) {
    UsageJSON(false, false);
    platform_.exit(0);
    return {};
  }
  if (showHelp) {
    Usage(false);
    platform_.exit(0);
    return {};
  }
  return {};
}

}  // namespace config
