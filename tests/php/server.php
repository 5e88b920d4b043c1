<?php
// A SOAP server of PHP's own for the library's client, run by PHP's
// built-in web server (php -S 127.0.0.1:PORT server.php): POST /<page>.php
// is answered by SoapServer from the page's WSDL. Every call is appended as
// one JSON line (operation, SOAPAction, the arguments as PHP decoded them)
// to the file OVSETUP_PHP_LOG, so a test sees what PHP read.
require __DIR__ . '/contract.php';

function interop_log(string $op, array $args): void {
    $file = getenv('OVSETUP_PHP_LOG');
    if (!$file) return;
    $line = json_encode(['op' => $op, 'action' => $_SERVER['HTTP_SOAPACTION'] ?? null,
                         'agent' => $_SERVER['HTTP_USER_AGENT'] ?? null,
                         'content_type' => $_SERVER['CONTENT_TYPE'] ?? null, 'args' => $args],
                        JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE);
    file_put_contents($file, $line . "\n", FILE_APPEND | LOCK_EX);
}

final class InteropHandler {
    public function registerClient($customerNo, $machineName) {
        interop_log('registerClient', func_get_args());
        if ($customerNo === 'FAULT') {
            throw new SoapFault('Server', 'Customer FAULT is refused', 'interop-actor', 'no such customer');
        }
        return 4711;
    }
    public function registerDeployer($customerNo, $machineName) {
        interop_log('registerDeployer', func_get_args());
        return 815;
    }
    public function addDataToQueue($clientid, $datatype, $data, $clienttime) {
        interop_log('addDataToQueue', func_get_args());
        return 'ok';
    }
    public function getProxyServerList($clientid) {
        interop_log('getProxyServerList', func_get_args());
        return ['proxyServerList' => 'proxy1.example:8080;proxy2.example:3128',
                'errors' => $clientid === 0 ? 'Unknown client 0' : ''];
    }
    // One verdict per name; a name given twice gets the same object both
    // times, which PHP's encoder sends as one multi-reference value.
    public function checkLSPs($LSPs, $LSPCount) {
        interop_log('checkLSPs', func_get_args());
        $verdicts = [];
        $out = [];
        foreach ((array)$LSPs as $lsp) {
            $name = is_object($lsp) ? $lsp->LSPName : $lsp['LSPName'];
            if (!isset($verdicts[$name])) {
                $v = new stdClass();
                $v->LSPName = $name;
                $v->LSPStatus = str_contains($name, 'Bad') ? 'Malware' : 'OK';
                $v->LSPType = 'Proxy';
                $v->LSPDescription = "Verdict for $name";
                $v->LSPConflict = str_contains($name, 'Bad') ? 1 : 0;
                $v->LSPWorkaround = '';
                $v->Error = '';
                $verdicts[$name] = $v;
            }
            $out[] = $verdicts[$name];
        }
        return $out;
    }
    public function checkLSPs2($LSPs, $LSPCount) {
        interop_log('checkLSPs2', func_get_args());
        return 'OK';
    }
    public function addClientLSPs($clientid, $LSPs, $LSPCount, $AllEntries, $LayeredOver) {
        interop_log('addClientLSPs', func_get_args());
        return 'OK';
    }
}

$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if ($_SERVER['REQUEST_METHOD'] !== 'POST' || !preg_match('#^/(\w+)\.php$#', $path, $m)
    || !isset(interop_pages()[$m[1]])) {
    http_response_code(404);
    echo "Not Found\n";
    return true;
}
$wsdl = interop_wsdl_file($m[1], 'http://' . $_SERVER['HTTP_HOST'] . $path);
try {
    $server = new SoapServer($wsdl, ['cache_wsdl' => WSDL_CACHE_NONE, 'encoding' => 'UTF-8']);
    $server->setObject(new InteropHandler());
    $server->handle();
} finally {
    unlink($wsdl);
}
return true;
