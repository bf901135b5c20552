{"VeB":0.10000000149011612,"VeC":-2.5,"absent":null,"eqBandsValue":[1.5,-3,null],"flagHinted":4294967295,"name":"caf\u00e9 \"q\"\n","nested":{"inner":{}},"port":8080,"rc":3,"uiPLAutoPlay":true}
