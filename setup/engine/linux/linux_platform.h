#pragma once
// The Linux platform of the setup engine, made by the installation probe:
// where the product is (or goes), where its shortcuts lie, and the
// registration and shortcut services the transaction uses.
#include "setup/engine/linux/registry_store.h"
#include "setup/engine/platform.h"
#include "setup/engine/product.h"
#include "setup/engine/paths.h"

namespace twk::setup {

// The uninstall registration key of a product in the registration store.
std::string uninstall_key(const Product& product);

// The local application-data folder ($LOCALAPPDATA, else the XDG data
// folder) after the path safety check; unsafePath when there is none.
Result<path> local_app_data_dir();

struct ShellFolders {
  path desktop;  // the user's desktop folder (xdg-user-dirs)
  path menu;     // $XDG_DATA_HOME/applications
};
Result<ShellFolders> shell_folders();

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform(Product product, path install_dir, path desktop_link, path menu_link, Options defaults,
                RegistryStore store);

  const Product& product() const { return product_; }
  const path& install_dir() const { return install_dir_; }
  const path& desktop_link() const { return desktop_link_; }
  const path& menu_link() const { return menu_link_; }
  const Options& default_options() const { return default_options_; }
  const RegistryStore& store() const { return store_; }

  Result<json::Value> snapshot_registration() override;
  Result<void> restore_registration(const json::Value& snapshot) override;
  Result<void> write_registration(bool registered) override;
  Result<void> create_shortcut(const path& output) override;

 private:
  Product product_;
  path install_dir_;
  path desktop_link_;
  path menu_link_;
  Options default_options_;
  RegistryStore store_;
};

// Works out where the product is or goes and whether that may be used;
// changes nothing. `store` defaults to the current user's registration store.
Result<std::unique_ptr<LinuxPlatform>> probe_installation(const Product& product,
                                                          std::optional<RegistryStore> store = std::nullopt);

}  // namespace twk::setup
