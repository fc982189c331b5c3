// English texts of the main page's screens, by namespace. Placeholders are
// written {{name}}; the page's rendering escapes the values.
export default {
  "common": {
    "notifications": {
      "title_one": "Notifications: {{count}} unread",
      "title_other": "Notifications: {{count}} unread",
      "dnd": "Do not disturb",
      "test": "Test notification",
      "testTitle": "Tarnwick notifications",
      "testBody": "Click to open this event in Tarnwick history.",
      "error": "Could not save or deliver the notification. Try again.",
      "empty": "Application events will appear here.",
      "read": "Read",
      "unread": "Unread",
      "markRead": "Mark as read",
      "markReadEntry": "Mark as read: {{title}}",
      "remove": "Remove from history: {{title}}",
      "installComplete": "Server ready",
      "installBody": "Agent installation finished. You can continue setting up your server."
    },
    "wizard": {
      "appSteps": {
        "app": "App",
        "connect": "Connection",
        "fingerprint": "Server fingerprint",
        "preflight": "Server check",
        "install": "Agent install"
      },
      "progressLabel": "Step {{current}} of {{total}}",
      "stepCounter": "{{current}} / {{total}} · {{name}}"
    },
    "appName": "Tarnwick",
    "status": {
      "pending": "waiting",
      "running": "running",
      "pass": "done",
      "warn": "warning",
      "fail": "failed"
    },
    "actions": {
      "show": "Show",
      "hide": "Hide",
      "next": "Next"
    },
    "tagline": "A private cloud on your own server",
    "window": {
      "title": "Tarnwick",
      "closeFailed": "The window was not closed: the notification history could not be saved. Check that there is free disk space and the settings folder is reachable, then close the window again."
    }
  },
  "welcome": {
    "servers": {
      "title": "Your servers",
      "add": "Add a server",
      "details": "{{user}} · agent {{version}}",
      "outdated": "agent {{version}}, {{latest}} available",
      "updateOffer": "Agent {{version}} is available for {{host}}",
      "update": "Update agent",
      "updating": "Updating…",
      "opening": "Opening…",
      "removing": "Removing…",
      "more": "More for “{{host}}”",
      "forgetShort": "Remove server",
      "forgetTitle": "Remove “{{host}}” from the list?",
      "forgetText": "The server keeps running, but this app forgets its access. You can come back with the server password — the one you set during installation.",
      "forgetConfirm": "Remove",
      "restoring": "Opening the server “{{host}}”…",
      "showList": "Show the server list",
      "forget": "Forget server",
      "updated": "The agent on “{{host}}” is updated to version {{version}}",
      "removed": "“{{host}}” is removed from the list",
      "recovered": "Access to “{{host}}” is restored"
    },
    "appUpdate": {
      "title": "Tarnwick {{latest}} is out",
      "text": "You have version {{current}}.",
      "install": "Update",
      "later": "Later",
      "selfNote": "Tarnwick will reopen after installation. Your servers and settings will be kept.",
      "manualNote": "The download page will open: Android will ask whether to install the new version over this one.",
      "download": "Download",
      "installing": "Downloading and checking the installer…"
    },
    "eyebrow": "First launch",
    "title": "Welcome to Tarnwick",
    "description": "Let's turn your server into a private cloud. First, choose how the app should look.",
    "privacy": "The app doesn't collect data about you or your servers. Server passwords are never saved, and your server list stays on this computer.",
    "addServer": "Add server"
  },
  "connect": {
    "validation": {
      "host": "Enter an IP address or domain",
      "port": "Port must be a number from 1 to 65535",
      "user": "Enter a user",
      "password": "Enter the password",
      "keyPath": "Choose a key file"
    },
    "eyebrow": "New server",
    "title": "Connect to your server",
    "description": "Your hosting provider sends these details by email or shows them in the control panel after you buy a server.",
    "host": "Server address",
    "hostHint": "IP address or domain",
    "port": "SSH port",
    "user": "User",
    "userHint": "root or a user with administrator rights (sudo)",
    "method": "Sign-in method",
    "methodPassword": "Password",
    "methodKey": "SSH key",
    "password": "Password",
    "passwordHint": "Used only for installation and never saved. Also needed for sudo if you don't sign in as root.",
    "showPassword": "Show password",
    "hidePassword": "Hide password",
    "keyPath": "Key file",
    "keyPathHint": "An Ed25519 or ECDSA key, for example ~/.ssh/id_ed25519",
    "pickKey": "Browse",
    "passphrase": "Key passphrase",
    "passphraseHint": "Leave empty if the key has no passphrase",
    "whereToFind": "Where do I find these?",
    "whereToFindText": "In the email from your hosting provider or in the Access section of its control panel. You need the IP address, the login (usually root) and the password.",
    "submit": "Connect",
    "connecting": "Connecting…"
  },
  "fingerprint": {
    "eyebrow": "Connection security",
    "title": "Make sure this is your server",
    "description": "The server presented a digital fingerprint. If it matches the one your hosting provider shows, nobody is intercepting the connection.",
    "keyLabel": "Server key fingerprint · {{algorithm}}",
    "howToCompare": "To compare, open the server's web console in your hosting panel and run",
    "changedTitle": "The server key has changed",
    "changedText": "This server used to present a different fingerprint. That happens after reinstalling a server, but it can also mean the connection is being intercepted. Continue only if you reinstalled the server.",
    "previous": "Previous fingerprint",
    "trust": "Trust and continue",
    "trustChanged": "Server was reinstalled, trust the new key",
    "connecting": "Signing in…"
  },
  "preflight": {
    "titles": {
      "os": "Operating system",
      "arch": "CPU architecture",
      "privileges": "Administrator rights",
      "disk": "Disk space",
      "memory": "Memory",
      "systemd": "systemd service manager",
      "internet": "Internet access",
      "time": "Time synchronization",
      "storage": "System storage",
      "existingAgent": "Tarnwick agent"
    },
    "os": {
      "supported": "{{name}}",
      "notUbuntu": "{{name}}. Only Ubuntu {{supported}} is supported",
      "unsupportedVersion": "{{name}}. Ubuntu {{supported}} is required"
    },
    "arch": {
      "supported": "{{arch}}",
      "unsupported": "{{arch}} is not supported, x86_64 or aarch64 is required"
    },
    "privileges": {
      "root": "Signed in as root",
      "sudoNoPassword": "sudo without a password",
      "sudoPassword": "sudo with a password",
      "sudoPasswordKeyLogin": "sudo asks for a password, and you signed in with a key: sign in with the password",
      "none": "No administrator rights: the user can't run sudo"
    },
    "disk": {
      "enough": "{{freeGb}} GB free",
      "low": "{{freeGb}} GB free, at least {{minGb}} GB is required",
      "unknown": "Couldn't determine free space"
    },
    "memory": {
      "enough": "{{totalGb}} GB",
      "low": "{{totalGb}} GB. Enough for the agent, modules may be tight",
      "tooLow": "{{totalGb}} GB, at least {{minMb}} MB is required",
      "unknown": "Couldn't determine memory size"
    },
    "systemd": {
      "present": "Available",
      "missing": "Not found. The agent requires systemd"
    },
    "internet": {
      "online": "Available",
      "offline": "Ubuntu servers are unreachable: packages and Docker can't be installed"
    },
    "time": {
      "synced": "Time is synchronized",
      "notSynced": "Time is not synchronized: certificate errors are possible",
      "unknown": "Couldn't check time synchronization"
    },
    "storage": {
      "sdCard": "The system runs from an SD card ({{device}}). That is unreliable for a server: cards wear out fast and data is lost. Better move the system to an SSD over USB 3 or NVMe.",
      "raspberryPi": "{{model}}, the system is not on an SD card — good.",
      "ok": "The system is on {{device}}."
    },
    "existingAgent": {
      "absent": "Not installed, this will be a clean install",
      "present": "Already installed: it will be updated",
      "unfinished": "An unfinished installation was found: it will be completed",
      "accountTaken": "An account named tarnwick already exists and is not ours: rename or remove it"
    },
    "commandFailed": "The check didn't run (code {{code}})",
    "eyebrow": "Nothing is changed",
    "title": "Checking the server",
    "description": "Making sure the agent can be installed. These checks only read information and don't change the server.",
    "summaryPassed": "Passed: {{count}}",
    "summaryWarnings": "Warnings: {{count}}",
    "summaryFailed": "Failed: {{count}}",
    "blocked": "Installation is not possible until the marked problems are fixed.",
    "retry": "Check again",
    "install": "Install agent",
    "recovery": {
      "title": "This server already has an agent",
      "text": "If it is your server, enter the server password set at install time — access comes back without reinstalling.",
      "label": "Server password",
      "use": "Restore access",
      "checking": "Checking…"
    }
  },
  "install": {
    "eyebrow": "About a minute",
    "title": "Installing the agent",
    "progress": "Agent installation",
    "description": "The agent is a small program on the server that only runs commands from this app.",
    "doneEyebrow": "Done",
    "doneTitle": "The agent is installed",
    "doneDescription": "The server is ready for setup. Next, the agent page opens, where Zuza helps with the setup.",
    "steps": {
      "upload": "Uploading the agent and verifying integrity",
      "systemUser": "Creating the “tarnwick” system user",
      "config": "Writing settings and the service",
      "service": "Starting the agent service",
      "health": "Checking that the agent responds",
      "deviceKey": "Adding this computer's key"
    },
    "stepHints": {
      "upload": "The SHA-256 checksum is verified before installation",
      "systemUser": "The agent doesn't run as root",
      "config": "The app's appearance is carried over to the server"
    },
    "noOpenPorts": "The agent doesn't open any ports to the internet: the app connects to it through an encrypted SSH tunnel.",
    "log": "Detailed log",
    "retry": "Retry installation",
    "backToChecks": "Back to checks",
    "openSetup": "Open server setup",
    "password": {
      "title": "Server password",
      "text": "With it you bring access back from another computer — if this one breaks or you travel. The password is not stored on the server: only its fingerprint is.",
      "label": "Choose a password",
      "repeat": "Repeat the password",
      "short": "The password is shorter than {{count}} characters",
      "mismatch": "The passwords do not match",
      "hint": "At least {{count}} characters. Keep it in a password manager."
    },
    "start": "Install the agent",
    "doneHint": "The agent page opens in its own window and this one hides — it comes back when you close the page. The server password is no longer needed.",
    "logLines": {
      "download": "Downloading the agent for {{arch}} from {{host}}",
      "agent": "Agent {{version}} for {{arch}} · {{kib}} KB · SHA-256 {{sha256}}",
      "agentLocal": "Agent without a version (own build) for {{arch}} · {{kib}} KB · SHA-256 {{sha256}}",
      "uploadOverShell": "SFTP did not start ({{reason}}); the file went through the shell",
      "uploaded": "Sent {{percent}}% of the agent file",
      "installed": "Agent installed at {{path}}",
      "userReady": "User {{user}} is ready",
      "configWritten": "Wrote {{config}} (style {{style}}, palette {{brand}}) and {{unit}}",
      "servicesStarted": "Services {{helper}} and {{agent}} enabled and started",
      "agentHealthy": "The agent answers",
      "agentJournal": "Agent journal: {{line}}",
      "deviceKeyAdded": "This computer's key added to authorized_keys",
      "keyLoginVerified": "Key sign-in and the tunnel to the agent verified"
    }
  },
  "tail": {
    "name": "Zuza",
    "greeting": "Hi! I'm Zuza, here to help with your server.",
    "tips": {
      "openFromList": "Open a server from the list in the main window.",
      "serverPassword": "The server password brings access back from another computer — keep it in a password manager.",
      "noOpenPorts": "The agent opens no ports to the internet: everything goes through an SSH tunnel.",
      "agentUpdate": "When a new agent version is out, the server list offers “Update agent”.",
      "changedKey": "If the server key changed and the server was not reinstalled, do not connect.",
      "settings": "The app's settings open from the tray icon's menu.",
      "closeToTray": "A closed window can keep the app in the tray — change that in the settings.",
      "appearance": "The app's theme and palette carry over to the agent page.",
      "forget": "Removing a server from the list does not remove its agent: the server keeps running.",
      "checks": "The server check changes nothing; run it as often as you like.",
      "history": "The notification history is under the bell in the title bar.",
      "signedUpdates": "App updates are signed: an installer without a valid signature never runs.",
      "backToList": "You can go back to the server list from the agent page."
    }
  },
  "errors": {
    "SSH_INVALID_TARGET": "Check the server address, port and user name.",
    "SSH_UNREACHABLE": "The server isn't responding. Check the IP address and port and that the server is on.",
    "SSH_TIMEOUT": "The server didn't respond in time. Check the address and try again.",
    "SSH_HOST_NOT_TRUSTED": "Confirm the server fingerprint on the previous step first.",
    "SSH_HOST_KEY_MISMATCH": "The server key changed. That happens after a reinstall — then confirm the new fingerprint. If the server was not reinstalled, do not connect and check the network.",
    "SSH_AUTH_FAILED": "The server rejected the login, password or key. Check your details. After several failed attempts your hosting may temporarily block your IP.",
    "SSH_KEY_FILE": "Couldn't read the key. Check the path and passphrase. Ed25519 and ECDSA keys are supported.",
    "SSH_SESSION_NOT_FOUND": "The connection to the server was closed. Connect again.",
    "SSH_PROTOCOL": "The server cut the SSH connection. Check that it is running and reachable, then try again.",
    "INSTALL_UNSUPPORTED_ARCH": "The agent is built for x86_64 and ARM64, and this server has another architecture. Tarnwick will not work on it yet.",
    "INSTALL_AGENT_DOWNLOAD_FAILED": "Could not download the agent from tarnwick.brellan.com. Check this device’s internet connection and try again.",
    "INSTALL_CHECKSUM_MISMATCH": "The agent file was damaged in transit. Repeat the install.",
    "INSTALL_SUDO_PASSWORD_REQUIRED": "sudo needs a password. Connect with a password or as root and repeat the install.",
    "INSTALL_COMMAND_FAILED": "A command on the server failed. The error text below says what was missing.",
    "INSTALL_HEALTH_CHECK_FAILED": "The agent started but didn't respond. See the log below.",
    "INSTALL_UPLOAD_FAILED": "The agent file could not be sent to the server. Check the connection and free space on the server, then repeat the install.",
    "INSTALL_DEVICE_KEY_FAILED": "Could not prepare this computer's key. Check the system credential store.",
    "INSTALL_DEVICE_KEY_REJECTED": "The server rejected this computer's key. Check that key login is allowed (PubkeyAuthentication).",
    "INSTALL_FORWARDING_BLOCKED": "The server forbids port forwarding (AllowTcpForwarding no), so the tunnel to the agent did not open. Allow forwarding in the sshd settings and repeat the install.",
    "SECRET_STORE_UNAVAILABLE": "The system credential store is unavailable and there is nowhere to keep the key and tokens. On Linux this is the Secret Service (for example GNOME Keyring or KWallet): check that it is running and unlocked.",
    "SECRET_STORE_ACCESS": "A secret could not be read from or written to the system credential store. Try again; if it repeats, restart the app.",
    "DEVICE_KEY_BROKEN": "This computer's key is damaged. Remove the Tarnwick entry from the credential store and reinstall the agent.",
    "DEVICE_KEY_RANDOM": "The system has nothing to create a key with: the random generator is unavailable. Restart the computer and try again.",
    "SERVERS_IO": "The server list could not be read or written. Check that there is free space and the settings folder is reachable.",
    "SERVERS_CORRUPTED": "The server list is damaged. The app starts with an empty list and sets the old file aside — servers can be added again.",
    "SERVER_NOT_FOUND": "This server is not in the list. It may have been removed: add it again.",
    "SERVER_TOKEN_MISSING": "There is no access token for this server. Connect again and enter the server password.",
    "SERVER_WINDOW_FAILED": "The agent page window could not be opened. Close extra Tarnwick windows and try again.",
    "SERVER_UPDATE_FAILED": "The agent on the server could not be updated. Try again; if that fails, update the agent from its own page.",
    "SERVER_AGENT_UNTRUSTED": "Another account's program listens on the agent's port (7447) on the server, so the app sent it nothing and does not show the agent's page. Check on the server who holds the port, then open the server again.",
    "SERVER_AGENT_SILENT": "The agent on the server is not responding. Try opening it again in a minute; if that does not help, reinstall the agent.",
    "SERVER_TOKEN_REJECTED": "The agent refused this device. Enter the server password on the checks screen to get a new token.",
    "SERVER_AGENT_TOO_OLD": "The agent on this server is too old: it cannot issue one-time entry codes yet. Update the agent on the server screen and open it again.",
    "SERVER_FORGET_FAILED": "Could not leave the server: the app could not erase the note of the open server and would open it again on the next launch. Check that the Tarnwick settings folder is writable and try again.",
    "APP_UPDATE_UNREACHABLE": "The update site is unreachable. Check the internet connection and try again.",
    "APP_UPDATE_UNTRUSTED": "The downloaded file failed the signature check and must not be installed. Try later or download the new version from tarnwick.brellan.com.",
    "APP_UPDATE_NONE": "There is no new version for this device yet. Keep using this one — the app will tell you when it is out.",
    "APP_UPDATE_DISK": "The installer could not be saved. Check the free disk space and try again.",
    "APP_UPDATE_FAILED": "The update did not start. Download the new version from tarnwick.brellan.com.",
    "SERVER_PASSWORD_WRONG": "The server password did not match. Check the keyboard layout and try again.",
    "SERVER_PASSWORD_ATTEMPTS": "Too many wrong attempts. The agent is not accepting the server password for now — wait a few minutes and try again.",
    "SERVER_PASSWORD_UNSET": "This agent has no server password, so access cannot be restored with one. Install the agent again.",
    "UNKNOWN": "Something went wrong. Please try again.",
    "details": "Details"
  }
};
