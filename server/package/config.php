<?php
// Settings of the Kadrix upload endpoint (package kadrix-server). A value set in the
// web server's environment (Apache SetEnv, nginx fastcgi_param) wins over this file.
// The settings and their meaning: /usr/share/doc/kadrix-server/README.md.
return [
    // Where the pictures are kept; served under /kadrix/pics/.
    'KADRIX_STORE_DIR' => '/var/lib/kadrix-server/pics',
    // The links' start. Unset, it is http(s)://SERVER_NAME[:port]/kadrix/pics/ (the
    // server's own name: ServerName on Apache, the first server_name on nginx).
    // 'KADRIX_BASE_URL' => 'https://shots.example.org/kadrix/pics/',
    // The deletion addresses' start (this script as clients reach it). Unset, it is
    // /kadrix/load.php under the origin of KADRIX_BASE_URL, else under the server's name.
    // 'KADRIX_DELETE_URL' => 'https://shots.example.org/kadrix/load.php',
    // Largest picture, in bytes (the web server's configuration lets 24 MiB through).
    // 'KADRIX_MAX_BYTES' => '20971520',
    // Free space the store's file system keeps; uploads that would leave less get 507.
    // 'KADRIX_RESERVE_BYTES' => '536870912',
    // Reverse proxies whose X-Forwarded-Proto/-Host/-Port are believed for the link.
    // 'KADRIX_TRUSTED_PROXY' => '10.0.0.10',
    // kadrix-server-cleanup.timer removes pictures older than this many days once a
    // day (0: keep them for ever).
    'KADRIX_MAX_AGE_DAYS' => '90',
];
