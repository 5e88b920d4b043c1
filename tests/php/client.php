<?php
// PHP's SoapClient calling a service at BASE (php client.php BASE): the
// seven operations the library calls, one after the other, with the
// results printed as one JSON document. A fault is printed as
// {"fault": faultstring, "code": faultcode}. The client ids the calls use
// come from the registration, so the calls also show the service's state.
require __DIR__ . '/contract.php';

if ($argc < 2) {
    fwrite(STDERR, "usage: php client.php BASE-URL\n");
    exit(2);
}
$base = rtrim($argv[1], '/') . '/';

function interop_client(string $page, string $base, array &$files): SoapClient {
    $file = interop_wsdl_file($page, $base . $page . '.php');
    $files[] = $file;
    return new SoapClient($file, ['cache_wsdl' => WSDL_CACHE_NONE, 'trace' => 1, 'exceptions' => true,
                                  'encoding' => 'UTF-8', 'connection_timeout' => 10]);
}

function interop_call(callable $call) {
    try {
        return ['result' => $call()];
    } catch (SoapFault $f) {
        return ['fault' => $f->faultstring, 'code' => $f->faultcode];
    }
}

$files = [];
$out = [];
try {
    $register = interop_client('registerClient', $base, $files);
    $out['registerClient'] = interop_call(fn() => $register->registerClient('CUST-PHP', 'PHP-MACHINE'));
    $out['registerClientAgain'] = interop_call(fn() => $register->registerClient('CUST-PHP', 'PHP-MACHINE'));
    // An operation the page does not have, sent without a WSDL, so that it
    // reaches the service instead of being refused by PHP itself.
    $h = interop_hosts();
    $raw = new SoapClient(null, ['location' => $base . 'registerClient.php',
                                 'uri' => 'http://' . $h['production'] . '/registerClient',
                                 'exceptions' => true, 'connection_timeout' => 10]);
    $out['registerClientUnknownOperation'] = interop_call(fn() => $raw->__soapCall('noSuchOperation', ['x']));
    $id = $out['registerClient']['result'] ?? 0;

    $deploy = interop_client('deploymentQueue', $base, $files);
    $out['registerDeployer'] = interop_call(fn() => $deploy->registerDeployer('CUST-PHP', 'PHP-MACHINE'));

    $queue = interop_client('addDataToQueue', $base, $files);
    $out['addDataToQueue'] = interop_call(fn() => $queue->addDataToQueue(
        $id, 4, '<profiles><profile user="php" domain="PHP-MACHINE"/></profiles>', '2026-12-16T10:30:00.250+05:30'));
    $out['addDataToQueueUnknownClient'] = interop_call(fn() => $queue->addDataToQueue(
        999999, 4, 'x', '2026-12-16T10:30:00.000'));

    $settings = interop_client('getSettings', $base, $files);
    $out['getProxyServerList'] = interop_call(fn() => $settings->getProxyServerList($id));

    $lsps = interop_client('checkLSPs', $base, $files);
    $names = [['LSPName' => 'bfwebguard.dll'], ['LSPName' => 'unknown-layer.dll']];
    $out['checkLSPs'] = interop_call(fn() => $lsps->checkLSPs($names, count($names)));
    $out['checkLSPsEmpty'] = interop_call(fn() => $lsps->checkLSPs([], 0));
    $out['checkLSPs2'] = interop_call(fn() => $lsps->checkLSPs2($names, count($names)));
    $installed = [['LSPName' => 'unknown-layer.dll', 'LSPDescription' => 'C:\\lsp\\unknown-layer.dll']];
    $out['addClientLSPs'] = interop_call(fn() => $lsps->addClientLSPs(
        $id, $installed, count($installed), "all entries\r\nline 2", 'layered over'));
} finally {
    foreach ($files as $f) unlink($f);
}
echo json_encode($out, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_PRETTY_PRINT | JSON_INVALID_UTF8_SUBSTITUTE), "\n";
